// Large-page backing for huge fresh blocks, where the system offers it.
#ifndef GLTF2TO1_PLATFORM_LARGEPAGES_H
#define GLTF2TO1_PLATFORM_LARGEPAGES_H

#include <cstddef>

// Asks the system to back the not yet touched block at `block` (`length` bytes) with large
// pages. Filling a block of hundreds of megabytes page by page costs tens of thousands of
// page faults, each as dear as copying a few kilobytes; large pages make that a few hundred.
// Only a hint: the block's bytes and ownership stay as they are, and where the system has no
// such pages, or the block is too small to hold one, nothing happens.
void AdviseLargePages(void* block, size_t length);

#endif
