/*
 * Runs a table of small projects through TargetOrder and checks the order in which their targets
 * come out. Each row becomes a set of Binary objects whose links are plain ldflags or library
 * uses, and the row's given names are turned into pointers to those same objects. Arrange() gets
 * the pointers, and the names of what it returns are compared with the expected list. The links
 * have to be in place before Arrange() is called.
 */
#include "kivbuild/TargetOrder.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kivbuild/Binary.h"

namespace {

using kivbuild::Binary;
using kivbuild::TargetOrder;
using Strings = std::vector<std::string>;

// ldflags "link NAME" stands for the statement that links NAME by name.
struct Target {
    const char* name;
    // False makes a program. A -l flag naming a program holds nothing back: with "-lzed" and a
    // program zed, calc keeps its place before zed.
    bool library;
    Strings ldflags;
};

struct Case {
    const char* what;
    std::vector<Target> project;  // in name order, as the build file lists them
    Strings given;
    // Can be longer than given, when a needed library is added (calc gives mathx, calc), or
    // shorter, when a target was given twice.
    Strings expected;
};

// Defined ahead of CASES, which copies it while it is initialized; within one source file that
// happens in order of definition.
const Target CALC = {"calc", false, {"-lmathx"}};
const Target MATHX = {"mathx", true, {}};

const Case CASES[] = {
    {"no project library named: the given order stays",
     {{"a", false, {"-lm"}}, {"b", true, {}}, {"c", false, {}}},
     {"a", "b", "c"},
     {"a", "b", "c"}},
    {"a program waits for its library", {CALC, MATHX}, {"calc", "mathx"}, {"mathx", "calc"}},
    {"the name as the next flag",
     {{"calc", false, {"-O2", "-l", "mathx"}}, MATHX},
     {"calc", "mathx"},
     {"mathx", "calc"}},
    {"a named program brings its library", {CALC, MATHX}, {"calc"}, {"mathx", "calc"}},
    {"each target once", {CALC, MATHX}, {"calc", "mathx", "calc"}, {"mathx", "calc"}},
    {"the library comes just before the program that named it",
     {CALC, MATHX, {"other", false, {}}},
     {"calc", "other"},
     {"mathx", "calc", "other"}},
    {"an unrelated target keeps its place",
     {CALC, MATHX, {"zlib", true, {}}},
     {"calc", "mathx", "zlib"},
     {"mathx", "calc", "zlib"}},
    {"a chain",
     {{"app", false, {"-la"}}, {"a", true, {"-lb"}}, {"b", true, {}}},
     {"app", "a", "b"},
     {"b", "a", "app"}},
    {"a chain from a named program",
     {{"app", false, {"-la"}}, {"a", true, {"-lb"}}, {"b", true, {}}},
     {"app"},
     {"b", "a", "app"}},
    {"programs, the library itself and system libraries are not waited for",
     {{"calc", false, {"-lzed", "-lm", "-lpthread"}}, {"x", true, {"-lx"}}, {"zed", false, {}}},
     {"calc", "x", "zed"},
     {"calc", "x", "zed"}},
    {"a cycle keeps the given order",
     {{"a", true, {"-lb"}}, {"b", true, {"-la"}}},
     {"a", "b"},
     {"a", "b"}},
    {"a cycle keeps the command-line order",
     {{"a", true, {"-lb"}}, {"b", true, {"-la"}}},
     {"b", "a"},
     {"b", "a"}},
    {"a program after the cycle it needs",
     {{"app", false, {"-la"}}, {"a", true, {"-lb"}}, {"b", true, {"-la"}}},
     {"app", "a", "b"},
     {"a", "b", "app"}},
    {"a library linked by name",
     {{"calc", false, {"link mathx"}}, MATHX},
     {"calc"},
     {"mathx", "calc"}},
    {"linked by name through other libraries, privately too",
     {{"app", false, {"link a"}}, {"a", true, {"link b"}}, {"b", true, {"-lc"}}, {"c", true, {}}},
     {"app", "a", "b", "c"},
     {"c", "b", "a", "app"}},
    {"a cycle after the library it needs",
     {{"a", true, {"-lb", "-lc"}}, {"b", true, {"-la"}}, {"c", true, {}}},
     {"a", "b", "c"},
     {"c", "a", "b"}},
};

// Has to stay in Case's namespace, where googletest looks it up by argument type to describe a
// failing row.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class TargetOrderTest : public testing::TestWithParam<Case> {};

TEST_P(TargetOrderTest, LibrariesComeBeforeTheTargetsThatLinkThem) {
    const Case& c = GetParam();
    std::vector<std::unique_ptr<Binary>> owned;
    // Plain pointers into owned, in the same order as c.project, so one index serves both. They
    // stay valid as owned grows, since only the unique_ptrs move.
    std::vector<Binary*> all;
    for (const Target& target : c.project) {
        owned.emplace_back(new Binary(target.name, target.library, false, "f", 1));
        all.push_back(owned.back().get());
    }
    // A second pass, because a target may link one listed after it, as calc does mathx.
    for (size_t i = 0; i < all.size(); ++i)
        for (const std::string& flag : c.project[i].ldflags) {
            if (flag.rfind("link ", 0) != 0) {
                all[i]->AddLdFlag(flag);
                continue;
            }
            Binary::LibraryUse use;
            // Drops the five characters of "link ", so "link mathx" gives "mathx".
            use.name = flag.substr(5);
            for (Binary* target : all)
                if (target->GetName() == use.name) use.library = target;
            all[i]->AddLibraryUse(use);
        }
    auto byName = [&](const std::string& name) {
        for (Binary* target : all)
            if (target->GetName() == name) return target;
        ADD_FAILURE() << "no target " << name;
        // The cast gives both returns the type Binary*, which the lambda's deduced return type
        // requires.
        return static_cast<Binary*>(nullptr);
    };
    std::vector<Binary*> given;
    for (const std::string& name : c.given) given.push_back(byName(name));

    Strings order;
    for (Binary* target : TargetOrder(all).Arrange(given)) order.push_back(target->GetName());

    // Comparing whole lists also catches missing, extra and repeated targets.
    EXPECT_EQ(c.expected, order) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetOrderTest, testing::ValuesIn(CASES));

}  // namespace
