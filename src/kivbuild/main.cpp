#include "kivbuild/KivBuild.h"

int main(int argc, char** argv) {
    return kivbuild::KivBuild::Main(argc, argv);
}
