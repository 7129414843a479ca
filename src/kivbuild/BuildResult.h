#ifndef KIVBUILD_BUILDRESULT_H
#define KIVBUILD_BUILDRESULT_H

namespace kivbuild {

// What building something came to, as Buildable::Build answers it and as
// the work of a plan folds up. A caller that folds several starts from
// NOTHING_TO_DO; BUILT forces a relink.
struct BuildResult {
    static constexpr int BUILT = 0;
    static constexpr int FAILED = 1;
    static constexpr int NOTHING_TO_DO = 2;
};

}  // namespace kivbuild

#endif
