/*
 * Turns device line levels into at most one interrupt request at a time. set_line records a level,
 * pending_request picks an IRQ, acknowledge marks it in service, and an EOI written to the command
 * port releases it.
 */
#include "platform/machine/pic.h"

#include <bit>

namespace pc {

namespace {

constexpr std::uint8_t icw1_flag = 0x10;  // a command with bit 4 starts initialisation
constexpr std::uint8_t ocw3_flag = 0x08;  // bits 4-3 = 01: OCW3
constexpr std::uint8_t ocw_select_mask = 0x18;
constexpr std::uint8_t ocw2_command_mask = 0xE0;
constexpr std::uint8_t ocw2_specific_eoi = 0x60;
constexpr std::uint8_t ocw2_level_mask = 0x07;
constexpr std::uint8_t ocw3_read_register = 0x02;
constexpr std::uint8_t ocw3_read_in_service = 0x01;

std::uint8_t bit(int irq) {
  return static_cast<std::uint8_t>(1u << irq);
}

}  // namespace

void Pic::reset() {
  *this = Pic{};
}

void Pic::set_line(int irq, bool raised) {
  if (raised) {
    lines_ |= bit(irq);
  } else {
    lines_ &= static_cast<std::uint8_t>(~bit(irq));
  }
}

// The highest-priority request (the lowest level) that no level of the same
// or a higher priority in service holds back.
int Pic::pending_request() const {
  auto requests = static_cast<std::uint8_t>(lines_ & ~mask_);
  if (requests == 0) return -1;
  int irq = std::countr_zero(requests);
  // IRQ 3 gives (08h << 1) - 1 = 0Fh, levels 0 to 3; the shift is done in int, so IRQ 7 still
  // gives FFh.
  auto same_or_higher = static_cast<std::uint8_t>((bit(irq) << 1) - 1);
  return (in_service_ & same_or_higher) != 0 ? -1 : irq;
}

void Pic::acknowledge(int irq) {
  in_service_ |= bit(irq);
}

void Pic::end_of_interrupt() {
  // With IRQ 3 nested in IRQ 4, 18h becomes 10h: the higher priority ends first.
  for (int irq = 0; irq < 8; ++irq) {
    if ((in_service_ & bit(irq)) != 0) {
      in_service_ &= static_cast<std::uint8_t>(~bit(irq));
      return;
    }
  }
}

std::uint8_t Pic::read(std::uint16_t port) const {
  if (port == pic_mask_port) return mask_;
  return read_in_service_ ? in_service_ : lines_;
}

void Pic::write(std::uint16_t port, std::uint8_t value) {
  if (port == pic_mask_port) {
    mask_ = value;
    return;
  }
  // Tested before the EOIs, or 70h would clear level 0 as a specific one.
  if ((value & icw1_flag) != 0) return;  // re-initialisation: the PC's setup stays
  if ((value & ocw_select_mask) == ocw3_flag) {
    // Without the read-register bit the earlier selection stays.
    if ((value & ocw3_read_register) != 0) read_in_service_ = (value & ocw3_read_in_service) != 0;
    return;
  }
  std::uint8_t command = value & ocw2_command_mask;
  if (command == pic_eoi) {
    end_of_interrupt();
  } else if (command == ocw2_specific_eoi) {
    // 64h clears level 4 alone, whatever else is in service.
    in_service_ &= static_cast<std::uint8_t>(~bit(value & ocw2_level_mask));
  }
}

}  // namespace pc
