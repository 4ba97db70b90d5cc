/*
 * Program entry that starts the image-set tool with its arguments.
 */
#include <iostream>

#include "tools/commands.h"

int main(int argc, char** argv)
{
    return RunMakeImageSet({argv + 1, argv + argc}, std::cerr);
}
