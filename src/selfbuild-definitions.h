// The compile definitions of kivbuild's build of itself: the root
// KivBuildfile forces this header into every compile with -include, because
// a cflags string is split at blanks and cannot hold a double quote, so no
// string-valued definition can be written there. CMakeLists.txt passes the
// same values with target_compile_definitions; keep the version equal to the
// one its project() declares (the self-build test compares the two). The
// header lives under src/ so that a source distribution holds it.
#ifndef KIVBUILD_SELFBUILD_DEFINITIONS_H
#define KIVBUILD_SELFBUILD_DEFINITIONS_H

#define KIVBUILD_VERSION "1.0.0"
#define KIVBUILD_CONTACT_ADDRESS "kivbuild-maintainers@lists.kivbuild.org"

#endif
