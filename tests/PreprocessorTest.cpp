/*
 * Runs cpp through a wrapper that logs each call, and compares the logged arguments, the text read
 * back, the messages and the failure mark. A test first writes its input files, then sets defines,
 * include paths or message collection, then calls Preprocess and reads to the end. That last read
 * matters: a run's exit status counts towards Failed() once its output has been read, and is
 * dropped if the next run starts before that. The failure mark belongs to the Preprocessor object
 * and outlives the single run.
 */
#include "kivbuild/Preprocessor.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

using kivbuild::Preprocessor;
using kivbuild_test::ReadToEnd;
using kivbuild_test::ScopedPathPrefix;
using kivbuild_test::TempProject;
using kivbuild_test::ToolWrappers;

namespace {

// Puts a logging cpp first on PATH for the lifetime of a test.
class PreprocessorTest : public testing::Test {
protected:
    // The order of these members matters: the wrappers are made inside the project's directory,
    // and the PATH prefix needs the directory of the wrappers. Destruction runs backwards, so PATH
    // is put back before the wrappers and the project go.
    TempProject project;
    ToolWrappers wrappers{project.Path() + "/tools", {"cpp"}};

private:
    ScopedPathPrefix mWrappersFirst{wrappers.Directory()};
};

TEST_F(PreprocessorTest, ArgumentsAreDefinesThenIncludePathsThenTheFile) {
    project.Write("KivBuildfile", "package a {}\n");
    project.MakeDirectory("inc");
    project.MakeDirectory("more");
    struct Case {
        std::vector<std::string> defines;
        std::vector<std::string> includes;
        std::string expected;
    } cases[] = {
        {{}, {}, "cpp KivBuildfile"},
        {{"X=1"}, {"inc"}, "cpp -DX=1 -Iinc KivBuildfile"},
        {{"EMPTY="}, {}, "cpp -DEMPTY= KivBuildfile"},
        // Without a value, as cpp's own -D takes it: the macro is 1.
        {{"ON"}, {}, "cpp -DON KivBuildfile"},
        {{"B=2", "A=1"}, {"more", "inc", "inc"}, "cpp -DB=2 -DA=1 -Imore -Iinc -Iinc KivBuildfile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The log gathers calls across runs, so without this the second case would also see the
        // first one's command line.
        wrappers.ClearLog();
        Preprocessor preprocessor;
        for (const std::string& define : c.defines) preprocessor.AddDefine(define);
        for (const std::string& include : c.includes) preprocessor.AddIncludePath(include);
        preprocessor.Preprocess("KivBuildfile");
        // The run has to be read to its end before Failed() says anything about it.
        ReadToEnd(preprocessor);
        EXPECT_FALSE(preprocessor.Failed());
        EXPECT_EQ(std::vector<std::string>({c.expected}), wrappers.Calls());
    }
}

TEST_F(PreprocessorTest, OutputCarriesLineMarkersDefinesAndIncludes) {
    project.Write("src/KivBuildfile", "// a comment\n#include \"common.kiv\"\npackage NAME {}\n");
    project.Write("inc/common.kiv", "included\n");
    Preprocessor preprocessor;
    preprocessor.AddDefine("NAME=app");
    preprocessor.AddIncludePath("inc");
    preprocessor.Preprocess("src/KivBuildfile");
    std::string output = ReadToEnd(preprocessor);
    EXPECT_FALSE(preprocessor.Failed());
    // Both markers are matched with their line ends. The trailing 1 in the second is cpp's flag
    // for entering an included file, so the text of common.kiv must follow it directly.
    EXPECT_NE(std::string::npos, output.find("# 1 \"src/KivBuildfile\"\n")) << output;
    EXPECT_NE(std::string::npos, output.find("# 1 \"inc/common.kiv\" 1\nincluded\n")) << output;
    // The newline in front ties the match to a whole line, which shows NAME replaced by app and
    // the rest of the line untouched.
    EXPECT_NE(std::string::npos, output.find("\npackage app {}\n")) << output;
    EXPECT_EQ(std::string::npos, output.find("comment")) << output;
}

// The list of read files comes from cpp's environment, so the argument
// list stays the build file alone; it names every included file.
TEST_F(PreprocessorTest, ListOfReadFilesLeavesTheArgumentsAlone) {
    project.Write("src/KivBuildfile", "#include \"part one.kivinc\"\n#include \"two.kivinc\"\n");
    project.Write("src/part one.kivinc", "one\n");
    project.Write("src/two.kivinc", "two\n");
    Preprocessor preprocessor;
    preprocessor.ListReadFiles(project.Path() + "/read.d");
    preprocessor.Preprocess("src/KivBuildfile");
    std::string output = ReadToEnd(preprocessor);
    EXPECT_FALSE(preprocessor.Failed());
    EXPECT_NE(std::string::npos, output.find("\none\n")) << output;
    EXPECT_EQ(std::vector<std::string>({"cpp src/KivBuildfile"}), wrappers.Calls());
    std::string list = project.Read("read.d");
    EXPECT_NE(std::string::npos, list.find("src/part\\ one.kivinc")) << list;
    EXPECT_NE(std::string::npos, list.find("src/two.kivinc")) << list;
}

TEST_F(PreprocessorTest, PreprocessorErrorsReachStderrAndMarkTheRunFailed) {
    project.Write("KivBuildfile", "before\n#include \"missing.kiv\"\n");
    Preprocessor preprocessor;
    testing::internal::CaptureStderr();
    preprocessor.Preprocess("KivBuildfile");
    std::string output = ReadToEnd(preprocessor);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(preprocessor.Failed());
    EXPECT_NE(std::string::npos, errors.find("missing.kiv")) << errors;
    // An error does not cost the text that cpp wrote before it; the caller gets both.
    EXPECT_NE(std::string::npos, output.find("before")) << output;
}

// Collected, cpp's messages wait for the caller instead of reaching the
// console, each run's its own.
TEST_F(PreprocessorTest, CollectedMessagesWaitForTheCaller) {
    project.Write("KivBuildfile", "before\n#include \"missing.kiv\"\n");
    project.Write("clean", "fine\n");
    Preprocessor preprocessor;
    preprocessor.CollectMessages();
    testing::internal::CaptureStderr();
    preprocessor.Preprocess("KivBuildfile");
    std::string output = ReadToEnd(preprocessor);
    // Taken before the second run, because each run starts with no messages: after the one on
    // "clean" the same call gives an empty string.
    std::string messages = preprocessor.Messages();
    preprocessor.Preprocess("clean");
    ReadToEnd(preprocessor);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    // Still true after the good run on "clean", since the mark comes from the first run and is not
    // reset.
    EXPECT_TRUE(preprocessor.Failed());
    EXPECT_NE(std::string::npos, messages.find("missing.kiv")) << messages;
    EXPECT_NE(std::string::npos, output.find("before")) << output;
    EXPECT_EQ("", preprocessor.Messages());
}

TEST_F(PreprocessorTest, FailureIsRememberedForLaterRuns) {
    project.Write("KivBuildfile", "text\n");
    Preprocessor preprocessor;
    preprocessor.Preprocess("KivBuildfile");
    EXPECT_NE(std::string::npos, ReadToEnd(preprocessor).find("text\n"));
    EXPECT_FALSE(preprocessor.Failed());

    // Three runs on one object: good, failing, good. The mark goes from false to true at the
    // second and stays true at the third, although that one delivers its text again.
    wrappers.Fail("cpp");
    preprocessor.Preprocess("KivBuildfile");
    EXPECT_EQ("", ReadToEnd(preprocessor));
    EXPECT_TRUE(preprocessor.Failed());

    wrappers.StopFailing("cpp");
    preprocessor.Preprocess("KivBuildfile");
    EXPECT_NE(std::string::npos, ReadToEnd(preprocessor).find("text\n"));
    EXPECT_TRUE(preprocessor.Failed());
}

TEST_F(PreprocessorTest, ReadAfterTheEndReturnsMinusOneWithoutFailing) {
    project.Write("KivBuildfile", "text\n");
    Preprocessor preprocessor;
    char buffer[64];
    // Before any run there is no child to read from, which gives the same -1 as reading on after
    // the end. Neither counts as a failure.
    EXPECT_EQ(-1, preprocessor.Read(buffer, sizeof buffer));
    preprocessor.Preprocess("KivBuildfile");
    ReadToEnd(preprocessor);
    EXPECT_EQ(-1, preprocessor.Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, preprocessor.Read(buffer, sizeof buffer));
    EXPECT_FALSE(preprocessor.Failed());
}

TEST_F(PreprocessorTest, UnreadRunIsWaitedForAndItsStatusDiscarded) {
    project.Write("first", "#include \"missing.kiv\"\n");
    project.Write("second", "two\n");
    Preprocessor preprocessor;
    testing::internal::CaptureStderr();
    preprocessor.Preprocess("first");
    // Starting the second run first waits for the unread one. Its message has therefore reached
    // stderr by the time the capture is taken, while its bad exit status leaves Failed() false.
    preprocessor.Preprocess("second");
    std::string output = ReadToEnd(preprocessor);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("missing.kiv"));
    EXPECT_FALSE(preprocessor.Failed());
    EXPECT_NE(std::string::npos, output.find("two\n")) << output;
    EXPECT_EQ(std::vector<std::string>({"cpp first", "cpp second"}), wrappers.Calls());
}

}  // namespace
