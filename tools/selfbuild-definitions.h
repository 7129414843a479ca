// The compile definitions of kivbuild's build of itself (the root
// KivBuildfile forces this header into every compile with -include). A
// cflags string is split at blanks and cannot hold a double quote, so a
// string-valued definition cannot be written there; CMakeLists.txt passes
// the same values with target_compile_definitions. Keep the version equal to
// the one project() declares there: the end-to-end tests, run against the
// self-built binary, compare the two.
#ifndef KIVBUILD_SELFBUILD_DEFINITIONS_H
#define KIVBUILD_SELFBUILD_DEFINITIONS_H

#define KIVBUILD_VERSION "1.0.0"
#define KIVBUILD_CONTACT_ADDRESS "kivbuild-maintainers@lists.kivbuild.org"

#endif
