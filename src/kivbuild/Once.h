#ifndef KIVBUILD_ONCE_H
#define KIVBUILD_ONCE_H

namespace kivbuild {

// An operation that an object does at most once in its life: the first
// call does the work and keeps its result; every later call answers the
// kept result at once, with no output. A call made while the first one is
// still at work answers the result that work starts from.
template <typename Result>
class Once {
public:
    explicit Once(Result starting = Result()) : mResult(starting) {}

    template <typename Work>
    const Result& Do(Work work) {
        if (!mDone) {
            mDone = true;
            mResult = work();
        }
        return mResult;
    }

    // Counts the operation as done, with result, without doing it.
    void Settle(const Result& result) {
        mDone = true;
        mResult = result;
    }

private:
    bool mDone = false;
    Result mResult;
};

}  // namespace kivbuild

#endif
