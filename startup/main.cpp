// The client's entry point. The start-up sequence is wired here step by step
// as the subsystems it brings up are built.
#include <cstdio>

int main(int argc, char **argv)
{
    std::printf("halyard %s: start-up sequence not built yet\n", "unknown");
    return 0;
}
