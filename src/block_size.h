// SPDX-License-Identifier: MIT
// The size of one read of the article and of the working files, and of one
// write of their copies.
#pragma once

#include <cstddef>

// Large enough that a read and a write a block cost little beside the
// copying itself, small enough to stay a tiny part of the run's memory. A
// test build sets it to a few bytes (cmake -DENVEL_BLOCK_SIZE=16), so that
// inputs of a few dozen bytes cross every block edge of every reader.
#ifndef ENVEL_BLOCK_SIZE
#define ENVEL_BLOCK_SIZE 65536
#endif
inline constexpr size_t block_size = ENVEL_BLOCK_SIZE;
static_assert(block_size > 0, "a block holds at least one byte");
