// The record-file format's fixed values and the process-wide values every writer shares.
//
// Init builds the process-wide values at start-up; each is also built on first use, so a
// caller that skipped Init still gets the same values. Safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace rpc::observability::records::recordiointernal {

// The largest record accepted: the largest 30-bit chunk length.
inline constexpr std::size_t MaxRecordSize = (std::size_t{1} << 30) - 1;

// The one error of a record longer than MaxRecordSize, compared by identity (== or base::Is):
// "recordio: record too large (max record size is 1073741823)".
const base::Error& ErrRecordTooLarge();

// The byte compressed chunks are padded with, and the run of them that padding copies from.
inline constexpr std::uint8_t kPaddingByte = 0x70;
inline constexpr std::size_t kPaddingRunLength = 1024;
const std::array<std::uint8_t, kPaddingRunLength>& PaddingRun();

// Builds the error value, the padding run and the buffer pools' classes.
void Init();

}  // namespace rpc::observability::records::recordiointernal
