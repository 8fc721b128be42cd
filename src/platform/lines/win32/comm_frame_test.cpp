#include "platform/lines/win32/comm_frame.h"

#include <gtest/gtest.h>

#include "platform/lines/frame.h"
#include "platform/lines/win32/comm_line.h"

namespace {

using pc::LineSettings;

// The UART's frame in the device control block's terms, and the driver's
// own flow control and character handling off whatever the block held.
struct FrameCase {
  const char* name;
  LineSettings settings;
  DWORD rate;
  BYTE byte_size;
  BYTE parity;
  BYTE stop_bits;
};

class DeviceControlBlock : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DeviceControlBlock, HoldsTheFrameAndNoFlowControlOfTheDriver) {
  DCB dcb{};
  dcb.fOutX = dcb.fInX = dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = TRUE;
  dcb.fNull = dcb.fErrorChar = dcb.fAbortOnError = TRUE;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  pc::internal::apply_frame(dcb, GetParam().settings);
  pc::internal::apply_own_flow_control(dcb, true, false);
  EXPECT_EQ(dcb.BaudRate, GetParam().rate);
  EXPECT_EQ(dcb.ByteSize, GetParam().byte_size);
  EXPECT_EQ(dcb.Parity, GetParam().parity);
  EXPECT_EQ(dcb.StopBits, GetParam().stop_bits);
  EXPECT_EQ(dcb.fParity, GetParam().parity == NOPARITY ? FALSE : TRUE);
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_FALSE(dcb.fOutX || dcb.fInX || dcb.fOutxCtsFlow || dcb.fOutxDsrFlow);
  EXPECT_FALSE(dcb.fNull || dcb.fErrorChar || dcb.fAbortOnError);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
  EXPECT_EQ(pc::internal::refused_frame(dcb, GetParam().settings), "");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DeviceControlBlock,
    ::testing::Values(
        FrameCase{"rate_9600_8n1", {9600, 12, 8, 'N', 1}, 9600, 8, NOPARITY, ONESTOPBIT},
        FrameCase{"rate_110_7e2", {110, 1047, 7, 'E', 2}, 110, 7, EVENPARITY, TWOSTOPBITS},
        FrameCase{"odd", {2400, 48, 8, 'O', 1}, 2400, 8, ODDPARITY, ONESTOPBIT},
        FrameCase{"mark", {300, 384, 7, 'M', 1}, 300, 7, MARKPARITY, ONESTOPBIT},
        FrameCase{"space", {300, 384, 7, 'S', 1}, 300, 7, SPACEPARITY, ONESTOPBIT},
        FrameCase{"five_bits_two_stops_are_one_and_a_half",
                  {1200, 96, 5, 'N', 2},
                  1200,
                  5,
                  NOPARITY,
                  ONE5STOPBITS},
        FrameCase{"no_divisor_runs_at_9600", {0, 0, 8, 'N', 1}, 9600, 8, NOPARITY, ONESTOPBIT}),
    [](const auto& info) { return std::string(info.param.name); });

// A driver that did not take a setting is named by the first one the block
// read back does not hold, in the words of the run's stderr line.
TEST(RefusedFrame, NamesTheFirstSettingNotHeld) {
  LineSettings asked{110, 1047, 7, 'E', 2};
  DCB set{};
  pc::internal::apply_frame(set, asked);
  DCB other_rate = set;
  other_rate.BaudRate = 300;
  EXPECT_EQ(pc::internal::refused_frame(other_rate, asked),
            "the device refused the rate of 110 bit/s");
  DCB eight_bits = set;
  eight_bits.ByteSize = 8;
  EXPECT_EQ(pc::internal::refused_frame(eight_bits, asked), "the device refused 7 data bits");
  DCB no_parity = set;
  no_parity.Parity = NOPARITY;
  EXPECT_EQ(pc::internal::refused_frame(no_parity, asked), "the device refused even parity");
  DCB one_stop = set;
  one_stop.StopBits = ONESTOPBIT;
  EXPECT_EQ(pc::internal::refused_frame(one_stop, asked), "the device refused 2 stop bits");
}

// DTR and RTS found at the open: on unless their control is DISABLE.
TEST(OutputsFound, AreOnUnlessDisabled) {
  DCB dcb{};
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  pc::ModemOutputs found = pc::internal::outputs_of(dcb);
  EXPECT_TRUE(found.dtr);
  EXPECT_FALSE(found.rts);
}

// COM names become the device namespace's; other names stay as they are
// (\\.\COM10 and above are reached only so).
TEST(CommDeviceName, TakesComNamesIntoTheDeviceNamespace) {
  EXPECT_EQ(pc::internal::comm_device_name("COM1"), L"\\\\.\\COM1");
  EXPECT_EQ(pc::internal::comm_device_name("com12"), L"\\\\.\\COM12");
  EXPECT_EQ(pc::internal::comm_device_name("\\\\.\\COM3"), L"\\\\.\\COM3");
  EXPECT_EQ(pc::internal::comm_device_name("COMX"), L"COMX");
  EXPECT_EQ(pc::internal::comm_device_name("COM"), L"COM");
}

}  // namespace
