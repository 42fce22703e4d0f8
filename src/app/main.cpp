#include <cstdio>

int main()
{
    std::printf("Reelwink %s\n", RW_VERSION);
    return 0;
}
