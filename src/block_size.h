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
// The layout read looks at every line of the article before pgp can start;
// reads of four blocks cost it less than those of one. A test build's reads
// stay a block each, so that its inputs cross as many block edges.
#define ENVEL_LINE_READ_SIZE (4 * ENVEL_BLOCK_SIZE)
#endif
#ifndef ENVEL_LINE_READ_SIZE
#define ENVEL_LINE_READ_SIZE ENVEL_BLOCK_SIZE
#endif
inline constexpr size_t block_size = ENVEL_BLOCK_SIZE;
inline constexpr size_t line_read_size = ENVEL_LINE_READ_SIZE;
static_assert(block_size > 0, "a block holds at least one byte");
