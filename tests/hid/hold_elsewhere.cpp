// Another program holding a meter, for the hold's tests: `hold_elsewhere denying PATH` makes
// the mutex with a DACL that grants nobody anything, as a program of another user or an
// elevated one is seen; `hold_elsewhere program PATH` holds it as the program does. Prints
// "held" once it holds, and lets go when its standard input ends.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hid/node_hold.h"
#include "hid/node_hold_windows.h"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const std::string path = argv[2];
    NodeHolding program;
    if (std::strcmp(argv[1], "denying") == 0) {
        PSECURITY_DESCRIPTOR nothing = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &nothing, nullptr)) return 3;
        SECURITY_ATTRIBUTES security{sizeof security, nothing, FALSE};
        if (CreateMutexW(&security, TRUE, HoldMutexName(path).c_str()) == nullptr) return 4;
    } else {
        program = HoldNode(path);
        if (!program.hold) return 5;
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
