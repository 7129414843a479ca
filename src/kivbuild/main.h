#ifndef KIVBUILD_MAIN_H
#define KIVBUILD_MAIN_H

// The program's entry point, main() in main.cpp, declares nothing of its
// own. This header exists because kivbuild, building itself from the root
// KivBuildfile, requires a header beside every module's source.

#endif
