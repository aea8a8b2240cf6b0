// Entry of the vantor program: the console module's main.

#include "Startup.h"

int main(int argc, char** argv)
{
    vantorModuleMain(argc, argv);
}
