#ifndef KIV_KPROCESS_H
#define KIV_KPROCESS_H

#include <memory>

namespace kiv {

// What a kiv program is: an object that the framework creates and runs once.
class KProcess {
public:
    virtual ~KProcess() = default;
    // The program's work; the result is the process exit status.
    virtual int Run(int argc, char** argv) = 0;
};

typedef std::unique_ptr<KProcess> KProcessPtr;

// Creates the process object with makeProcess and runs it. The main()
// that kivbuild generates for an executable ends up here.
int KIV__StartProcess(KProcessPtr (*makeProcess)(), int argc, char** argv);

}  // namespace kiv

#endif
