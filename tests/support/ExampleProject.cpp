/*
 * Lays out a small project of three packages, a library and an executable for in-process builds,
 * along with the results tests expect from it. The constructor puts the sources on the disk and
 * hands over the build file text. EditBuildfile changes the kept text and hands it over again, so
 * edits add up.
 */
#include "ExampleProject.h"

namespace kivbuild_test {

using Strings = std::vector<std::string>;

namespace {

// examples/hello/src/KivBuildfile with Targets.kivinc, as cpp hands it over.
const char* const BUILDFILE =
    "package kiv\n{\npublic:\n    module KProcess { }\n}\n"
    "package greet\n{\npublic:\n    module Greeter { }\n}\n"
    "package hello\n{\n    main module App\n    {\n        executable;\n        testable;\n    "
    "}\n}\n"
    "library greet\n{\n    cflags \"-Wall -Wextra\";\n    main greet::Greeter;\n}\n"
    "executable hello\n{\n    cflags \"-Wall -Wextra\";\n    main hello::App;\n"
    "    include kiv::KProcess;\n    ldflags \"-lgreet\";\n}\n"
    "clean normal\n{\n    \"kivbuild.log\";\n}\n";

}  // namespace

const Strings ExampleProject::NOTHING_TO_DO = {"Logging build to file kivbuild.log",
                                               "Nothing needed to be built.", "build succeeded."};

// In build order: the library is linked before hello, whose ldflags name it with -lgreet.
const Strings ExampleProject::EVERYTHING = {"build/greet_Greeter.o",
                                            "bin/libgreet.so",
                                            "build/hello_App.o",
                                            "build/hello_App__autogen.o",
                                            "build/kiv_KProcess.o",
                                            "build/hello__main.o",
                                            "bin/hello"};

ExampleProject::ExampleProject() : mText(BUILDFILE) {
    disk.Create("src/kiv/KProcess.h", "class KProcess;\n");
    disk.Create("src/kiv/KProcess.cpp", "#include \"kiv/KProcess.h\"\n");
    disk.Create("src/greet/Greeter.h", "class Greeter;\n");
    disk.Create("src/greet/Greeter.cpp", "#include \"greet/Greeter.h\"\n");
    // App.cpp reaches kiv/KProcess.h only by way of this header, so that dependency is an indirect
    // one.
    disk.Create("src/hello/App.h", "#include \"kiv/KProcess.h\"\n");
    disk.Create("src/hello/App.cpp", "#include \"hello/App.h\"\n#include \"greet/Greeter.h\"\n");
    Buildfile(mText);
}

// The text has to contain from: otherwise find gives npos and replace throws std::out_of_range.
void ExampleProject::EditBuildfile(const std::string& from, const std::string& to) {
    mText.replace(mText.find(from), from.size(), to);
    Buildfile(mText);
}

// LoggedBuild({"Nothing needed to be built."}) gives the same three lines as NOTHING_TO_DO.
Strings ExampleProject::LoggedBuild(const Strings& lines) {
    Strings all = {"Logging build to file kivbuild.log"};
    all.insert(all.end(), lines.begin(), lines.end());
    all.push_back("build succeeded.");
    return all;
}

}  // namespace kivbuild_test
