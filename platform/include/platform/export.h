// VELOTRIX_EXPORT marks what a shared library of ours exports; the build hides everything else.
#pragma once

#define VELOTRIX_EXPORT __attribute__((visibility("default")))
