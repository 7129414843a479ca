// Feeds arbitrary bytes to the build-file parser, through elements whose
// reactions (open the block, refuse it with null, throw) follow from the
// input, and traps when chunking the input changes anything the elements
// see or the parser prints, or when an element call breaks the interface.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CerrRedirect.h"
#include "kivbuild/Parser.h"

namespace {

using kivbuild::ParseElement;
using kivbuild::Parser;
using Token = ParseElement::Token;
using kivbuild_test::CerrRedirect;

unsigned Hash(const std::string& text) {
    unsigned hash = 2166136261u;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 16777619u;
    }
    return hash;
}

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Tokens that end statements or blocks never reach an element.
void CheckTokens(const std::vector<Token>& tokens) {
    for (const Token& token : tokens) {
        Check(token.type != ParseElement::OPEN_BRACE && token.type != ParseElement::CLOSE_BRACE &&
              token.type != ParseElement::COLON && token.type != ParseElement::SEMICOLON &&
              token.type != ParseElement::NEWLINE);
        if (token.type == ParseElement::NUMBER) {
            Check(!token.text.empty() && token.value >= 0);
        }
    }
}

// Everything a run shows, with the parser's error lines in between.
struct Record {
    std::ostringstream log;
    int live = 0;
};

class FuzzElement : public ParseElement {
public:
    FuzzElement(Record& record, unsigned seed, const FuzzElement* creator)
        : mRecord(record), mSeed(seed), mCreator(creator) {
        ++mRecord.live;
    }

    ~FuzzElement() override { --mRecord.live; }

    void InPublic(bool isPublic) override {
        mRecord.log << mSeed << " InPublic " << isPublic << "\n";
        if (mSeed % 5 == 0) {
            throw ParseException("labels refused");
        }
    }

    ParseElement* StartSubElement(std::string type, std::string name,
                                  const std::vector<Token>& params, std::string file,
                                  int line) override {
        CheckTokens(params);
        mRecord.log << mSeed << " Start " << type << " " << name << " " << params.size() << " "
                    << file << ":" << line << "\n";
        unsigned seed = Hash(type + " " + name);
        switch (seed % 8) {
            case 0:
                return nullptr;
            case 1:
                throw ParseException("declaration refused");
            default:
                return new FuzzElement(mRecord, seed, this);
        }
    }

    void EndSubElement(ParseElement* child) override {
        FuzzElement* element = dynamic_cast<FuzzElement*>(child);
        Check(element != nullptr && element->mCreator == this);
        mRecord.log << mSeed << " End " << element->mSeed << "\n";
        delete child;
    }

    void ProcessCodeLine(const std::vector<Token>& tokens) override {
        Check(!tokens.empty());
        CheckTokens(tokens);
        mRecord.log << mSeed << " Line";
        for (const Token& token : tokens) {
            mRecord.log << " " << token.type << ":" << token.text << "=" << token.value;
        }
        mRecord.log << "\n";
        if (Hash(tokens.front().text) % 7 == 0) {
            throw ParseException("statement refused");
        }
    }

private:
    Record& mRecord;
    unsigned mSeed;
    const FuzzElement* mCreator;
};

// Chunk sizes from 0 to 63, drawn from a generator seeded by the input.
std::vector<size_t> ChunkSizes(const std::string& text) {
    std::vector<size_t> sizes;
    unsigned state = Hash(text) | 1u;
    for (size_t total = 0; total < text.size();) {
        state = state * 1103515245u + 12345u;
        size_t size = (state >> 16) % 64;
        sizes.push_back(size);
        total += size;
    }
    return sizes;
}

struct Outcome {
    std::string beforeFinish;
    std::string afterFinish;
};

// Parses text in the given chunk sizes (all at once when empty); without
// finish the parser is destroyed with its blocks still open.
Outcome Run(const std::string& text, const std::vector<size_t>& sizes, bool finish) {
    Record record;
    Outcome outcome;
    {
        CerrRedirect redirect(record.log);
        FuzzElement root(record, 1, nullptr);
        {
            Parser parser;
            parser.Start(&root);
            if (sizes.empty()) {
                parser.Parse(text.data(), static_cast<int>(text.size()));
            }
            size_t at = 0;
            for (size_t size : sizes) {
                size_t length = std::min(size, text.size() - at);
                parser.Parse(text.data() + at, static_cast<int>(length));
                at += length;
            }
            outcome.beforeFinish = record.log.str();
            if (finish) {
                parser.Finish();
                Check(record.live == 1);
                record.log << "HadErrors " << parser.HadErrors() << "\n";
                outcome.afterFinish = record.log.str();
            }
        }
        Check(record.live == 1);
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Outcome whole = Run(text, {}, true);
    Outcome chunked = Run(text, ChunkSizes(text), true);
    Check(whole.beforeFinish == chunked.beforeFinish);
    Check(whole.afterFinish == chunked.afterFinish);
    Outcome bytes = Run(text, std::vector<size_t>(size, 1), false);
    Check(whole.beforeFinish == bytes.beforeFinish);
    return 0;
}
