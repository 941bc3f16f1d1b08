// JUCE includes jpeglib.h inside a namespace of its own and names that namespace's boolean.
// The Windows header leaves boolean out once <windows.h> has defined it, so it is declared here,
// as the library was built with it.
#pragma once
typedef unsigned char boolean;
#define HAVE_BOOLEAN
#include_next <jpeglib.h>
