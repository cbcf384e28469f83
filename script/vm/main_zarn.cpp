// The zarn command. The interpreter's boot sequence and console are not
// built yet, so for now it reports what it is and what it cannot do.
#include <cstdio>

int main()
{
    std::printf("Zarn 0.1.0\n");
    std::printf("The interpreter is not built yet: no script can be run.\n");
    return 0;
}
