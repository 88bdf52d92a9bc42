// Register offsets and bits of the SD host controllers (standard SD host
// register layout; at 0x60002000 and 0x6000c000).
#pragma once

#include <cstdint>

namespace sim::sdhc {

// Offset, width in bytes.
constexpr uint32_t kSdmaAddress = 0x00;         // 32
constexpr uint32_t kBlockSize = 0x04;           // 16
constexpr uint32_t kBlockCount = 0x06;          // 16
constexpr uint32_t kArgument = 0x08;            // 32
constexpr uint32_t kTransferMode = 0x0c;        // 16
constexpr uint32_t kCommand = 0x0e;             // 16
constexpr uint32_t kResponse0 = 0x10;           // 32, to kResponse0 + 0xc
constexpr uint32_t kBufferData = 0x20;          // 32 (programmed I/O, not modelled)
constexpr uint32_t kPresentState = 0x24;        // 32
constexpr uint32_t kHostControl = 0x28;         // 8
constexpr uint32_t kPowerControl = 0x29;        // 8
constexpr uint32_t kClockControl = 0x2c;        // 16
constexpr uint32_t kTimeoutControl = 0x2e;      // 8
constexpr uint32_t kSoftwareReset = 0x2f;       // 8
constexpr uint32_t kNormalStatus = 0x30;        // 16
constexpr uint32_t kErrorStatus = 0x32;         // 16
constexpr uint32_t kNormalStatusEnable = 0x34;  // 16
constexpr uint32_t kErrorStatusEnable = 0x36;   // 16
constexpr uint32_t kNormalSignalEnable = 0x38;  // 16
constexpr uint32_t kErrorSignalEnable = 0x3a;   // 16

// Block size: transfer block size in bits 11-0, SDMA buffer boundary
// 4 KB << n in bits 14-12.
constexpr uint32_t kBlockSizeMask = 0x0fff;
constexpr unsigned kBoundaryShift = 12;

// Transfer mode.
constexpr uint32_t kTmDmaEnable = 1u << 0;
constexpr uint32_t kTmBlockCountEnable = 1u << 1;
constexpr uint32_t kTmAutoCmd12 = 1u << 2;
constexpr uint32_t kTmRead = 1u << 4;
constexpr uint32_t kTmMultiBlock = 1u << 5;

// Command word: index in bits 13-8, type in 7-6, flags below.
constexpr uint32_t kCmdResponseMask = 0x3;
constexpr uint32_t kCmdResponseNone = 0;
constexpr uint32_t kCmdResponse136 = 1;
constexpr uint32_t kCmdResponse48 = 2;
constexpr uint32_t kCmdResponse48Busy = 3;
constexpr uint32_t kCmdCrcCheck = 1u << 3;
constexpr uint32_t kCmdIndexCheck = 1u << 4;
constexpr uint32_t kCmdDataPresent = 1u << 5;

// Present state.
constexpr uint32_t kPsCmdInhibit = 1u << 0;
constexpr uint32_t kPsDatInhibit = 1u << 1;
constexpr uint32_t kPsDatActive = 1u << 2;
constexpr uint32_t kPsWriteActive = 1u << 8;
constexpr uint32_t kPsReadActive = 1u << 9;
constexpr uint32_t kPsCardInserted = 1u << 16;
constexpr uint32_t kPsCardStable = 1u << 17;
constexpr uint32_t kPsCardDetect = 1u << 18;
constexpr uint32_t kPsWriteEnabled = 1u << 19;
constexpr uint32_t kPsDatLevels = 0xfu << 20;
constexpr uint32_t kPsCmdLevel = 1u << 24;

// Host control: this controller's bus width bits.
constexpr uint32_t kHc4Bit = 1u << 1;
constexpr uint32_t kHc8Bit = 1u << 3;

// Power control: bus power on at 3.3 V.
constexpr uint32_t kPowerOn33 = 0x9;

// Clock control.
constexpr uint32_t kClkInternalEnable = 1u << 0;
constexpr uint32_t kClkInternalStable = 1u << 1;
constexpr uint32_t kClkCardEnable = 1u << 2;
constexpr unsigned kClkDividerShift = 8;

// Software reset.
constexpr uint32_t kResetAll = 1u << 0;
constexpr uint32_t kResetCmd = 1u << 1;
constexpr uint32_t kResetDat = 1u << 2;

// Normal interrupt status.
constexpr uint32_t kIntCommandComplete = 1u << 0;
constexpr uint32_t kIntTransferComplete = 1u << 1;
constexpr uint32_t kIntDma = 1u << 3;
constexpr uint32_t kIntError = 1u << 15;

// Error interrupt status.
constexpr uint32_t kErrCmdTimeout = 1u << 0;
constexpr uint32_t kErrCmdCrc = 1u << 1;
constexpr uint32_t kErrCmdEndBit = 1u << 2;
constexpr uint32_t kErrCmdIndex = 1u << 3;
constexpr uint32_t kErrDataTimeout = 1u << 4;
constexpr uint32_t kErrDataCrc = 1u << 5;
constexpr uint32_t kErrDataEndBit = 1u << 6;
constexpr uint32_t kErrAutoCmd12 = 1u << 8;

}  // namespace sim::sdhc
