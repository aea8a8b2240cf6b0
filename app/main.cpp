// Entry of the vantor program: the console module's main.

#include "Startup.h"
#include "psp_host.h"

int main(int argc, char** argv)
{
    if (int status = pspHostCheckSettings()) {
        return status;
    }
    vantorModuleMain(argc, argv);
}
