/*
 * Simulates a serial line and its remote end as events on a given clock. A test scripts events
 * through SimulatedRemote, the UART works through SimulatedLine, and both share one Impl. Nothing
 * runs in the background: catch_up plays what has fallen due, in time order, when either side
 * looks at the line. next_event_ns tells the UART how long nothing will happen.
 */
#include "platform/testing/simulated_line.h"

#include <algorithm>

#include "platform/lines/frame.h"

namespace pc {

namespace {

constexpr const char* lost_device_reason = "Input/output error";

}  // namespace

using Impl = test::SimulatedRemote::Impl;

// Worked out afresh at each look, so a change of settings also moves the end of a byte that has
// not yet arrived.
std::int64_t Impl::send_complete_ns(const Send& send) const {
  return send.next_start_ns + frame_ns(settings);
}

void Impl::add_send(std::int64_t start_ns, std::vector<SimulatedByte> bytes, std::int64_t gap_ns) {
  // catch_up reads the next byte of a run without checking, so an empty run must not get in.
  if (bytes.empty()) return;
  sends.push_back(Send{start_ns, gap_ns, std::move(bytes), 0});
}

void Impl::record_signal(char signal, bool on, bool& level) {
  // Only changes are kept: raising DTR when it is already on leaves no entry.
  if (level == on) return;
  level = on;
  signal_changes.push_back(test::SignalChange{now_ns(), signal, on});
}

// A byte of ours completes at the remote; a reply rule may fire on it.
void Impl::hear(const InFlight& byte) {
  received.push_back(test::ReceivedOnLine{byte.end_ns, byte.value, byte.settings});
  heard_since_reply += static_cast<char>(byte.value);
  // Rules fire in the order they were added, once each; a later one is not looked at until those
  // before it have fired.
  if (next_rule >= rules.size()) return;
  const ReplyRule& rule = rules[next_rule];
  if (heard_since_reply.ends_with(rule.heard)) {
    std::vector<SimulatedByte> reply;
    for (char c : rule.reply) reply.push_back(SimulatedByte{static_cast<std::uint8_t>(c), 0});
    // Counted from the end of the byte and not from the clock, so the reply has the same time
    // however late catch_up runs.
    add_send(byte.end_ns + rule.delay_ns, std::move(reply), 0);
    // Text that set off one reply can't help the next. With rules for "A" and then "AT", hearing
    // "AT" fires the first and leaves only "T" for the second.
    heard_since_reply.clear();
    ++next_rule;
  }
}

void Impl::catch_up(std::int64_t now_ns) {
  if (detached) return;
  // One event per pass, because playing it may add another (a reply) or move the rest.
  for (;;) {
    // Find the earliest due event of each kind and play the earliest one.
    std::int64_t best = -1;
    int kind = 0;
    std::size_t which = 0;
    // A time of -1 means not scheduled. On a tie the kind considered first wins, so a byte of ours
    // that ends at the very moment the device is lost is still heard.
    auto consider = [&](std::int64_t time, int k, std::size_t index) {
      if (time >= 0 && time <= now_ns && (best < 0 || time < best)) {
        best = time;
        kind = k;
        which = index;
      }
    };
    for (std::size_t i = 0; i < sends.size(); ++i) consider(send_complete_ns(sends[i]), 1, i);
    if (!in_flight.empty()) consider(in_flight.front().end_ns, 2, 0);
    for (std::size_t i = 0; i < modem_changes.size(); ++i) {
      consider(modem_changes[i].time_ns, 3, i);
    }
    // `lose_at_ns` is never reset, so without this check the loss would come due on every pass and
    // the loop would not end.
    if (!failure.failed) consider(lose_at_ns, 4, 0);
    if (best < 0) return;
    if (kind == 1) {
      Send& send = sends[which];
      // After the loss a run is still used up on time, but its bytes go nowhere.
      if (!failure.failed) {
        arrived.push_back(ReceivedByte{send.bytes[send.next].value, send.bytes[send.next].errors});
      }
      ++send.next;
      // The gap runs from start to start. With a frame of 1000 ns and a start at 0, bytes complete
      // at 1000, 2000, 3000; with a gap of 3000, at 1000, 4000, 7000.
      send.next_start_ns += send.gap_ns > 0 ? send.gap_ns : frame_ns(settings);
      if (send.next == send.bytes.size()) sends.erase(sends.begin() + static_cast<long>(which));
    } else if (kind == 2) {
      // Copied, since the pop destroys the element before hear uses it.
      InFlight byte = in_flight.front();
      in_flight.pop_front();
      hear(byte);
    } else if (kind == 3) {
      modem = modem_changes[which].inputs;
      modem_changes.erase(modem_changes.begin() + static_cast<long>(which));
    } else {  // the device is gone with everything still on its wire
      failure = LineFailure{true, lost_device_reason};
      in_flight.clear();
      arrived.clear();
      arrived_scan.queue_cleared();
    }
  }
}

// Strictly after `now_ns`: events at that time belong to catch_up, which next_event_ns runs first.
std::int64_t Impl::next_event_after(std::int64_t now_ns) const {
  std::int64_t best = -1;
  auto consider = [&](std::int64_t time) {
    if (time > now_ns && (best < 0 || time < best)) best = time;
  };
  for (const Send& send : sends) consider(send_complete_ns(send));
  if (!in_flight.empty()) consider(in_flight.front().end_ns);
  for (const ModemChange& change : modem_changes) consider(change.time_ns);
  if (!failure.failed) consider(lose_at_ns);
  return best;
}

void SimulatedLine::configure(const LineSettings& settings) {
  // What is already due is played at the old frame length before the new settings count.
  remote_.catch_up(remote_.now_ns());
  remote_.settings = settings;
}

void SimulatedLine::set_dtr(bool on) {
  remote_.record_signal('D', on, remote_.dtr);
}
void SimulatedLine::set_rts(bool on) {
  remote_.record_signal('R', on, remote_.rts);
}
void SimulatedLine::set_break(bool on) {
  remote_.record_signal('B', on, remote_.in_break);
}

void SimulatedLine::transmit(std::uint8_t byte) {
  std::int64_t now = remote_.now_ns();
  remote_.catch_up(now);
  if (remote_.failure.failed) return;
  // The frame starts at the call whatever is still in flight, so spacing the bytes is the caller's
  // part.
  std::int64_t end_ns = now + frame_ns(remote_.settings);
  // A frame that would end inside the window ends when the window does: with 5000 to 9000, an end
  // at 6000 becomes 9000, while 4999 stays.
  if (end_ns >= remote_.taking_none_from_ns && end_ns < remote_.taking_none_until_ns) {
    end_ns = remote_.taking_none_until_ns;
  }
  remote_.in_flight.push_back(Impl::InFlight{end_ns, byte, remote_.settings});
}

std::string_view SimulatedLine::hold() {
  std::int64_t now = remote_.now_ns();
  // The start is included and the end is not. The view points into `holding_reason`, so a later
  // hold_line_between may invalidate it.
  bool holding = now >= remote_.holding_from_ns && now < remote_.holding_until_ns;
  return holding ? std::string_view(remote_.holding_reason) : std::string_view{};
}

bool SimulatedLine::output_drained() {
  remote_.catch_up(remote_.now_ns());
  return remote_.in_flight.empty() || remote_.failure.failed;
}

bool SimulatedLine::receive(ReceivedByte& byte) {
  remote_.catch_up(remote_.now_ns());
  if (remote_.arrived.empty()) return false;
  byte = remote_.arrived.front();
  remote_.arrived.pop_front();
  remote_.arrived_scan.took_front();
  return true;
}

std::size_t SimulatedLine::bytes_through_last_flow_char(std::uint8_t data_mask) {
  remote_.catch_up(remote_.now_ns());
  return remote_.arrived_scan.bytes_through_last(remote_.arrived, data_mask);
}

ModemInputs SimulatedLine::modem_inputs() {
  remote_.catch_up(remote_.now_ns());
  return remote_.modem;
}

ModemOutputs SimulatedLine::modem_outputs_found() {
  return ModemOutputs{remote_.dtr, remote_.rts};
}

std::int64_t SimulatedLine::next_event_ns() {
  std::int64_t now = remote_.now_ns();
  remote_.catch_up(now);
  return remote_.next_event_after(now);
}

// What was already written leaves before the line is given back.
void SimulatedLine::detach() {
  // The loop hands catch_up times still ahead of the clock, so other events due by then are played
  // too; a loss among them empties `in_flight` and ends the loop. `detached` is set last because
  // catch_up does nothing once it is.
  remote_.catch_up(remote_.now_ns());
  while (!remote_.in_flight.empty()) {
    remote_.catch_up(remote_.in_flight.front().end_ns);
  }
  remote_.detached = true;
}

}  // namespace pc

namespace pc::test {

void SimulatedRemote::send_at(std::int64_t time_ns, std::string_view bytes, std::int64_t gap_ns) {
  std::vector<SimulatedByte> run;
  for (char c : bytes) run.push_back(SimulatedByte{static_cast<std::uint8_t>(c), 0});
  impl->add_send(time_ns, std::move(run), gap_ns);
}

void SimulatedRemote::send_with_errors_at(std::int64_t time_ns, std::uint8_t byte,
                                          std::uint8_t errors) {
  impl->add_send(time_ns, {SimulatedByte{byte, errors}}, 0);
}

void SimulatedRemote::break_at(std::int64_t time_ns) {
  // A break arrives as one zero byte marked lsr_break, a frame after `time_ns`.
  impl->add_send(time_ns, {SimulatedByte{0, lsr_break}}, 0);
}

void SimulatedRemote::modem_at(std::int64_t time_ns, ModemInputs inputs) {
  impl->modem_changes.push_back(Impl::ModemChange{time_ns, inputs});
}

void SimulatedRemote::reply_when(std::string_view heard, std::string_view reply,
                                 std::int64_t delay_ns) {
  impl->rules.push_back(Impl::ReplyRule{std::string(heard), std::string(reply), delay_ns});
}

void SimulatedRemote::show_outputs_before_the_run(bool dtr, bool rts) {
  // Set directly and not through record_signal, so the starting levels don't appear among the
  // signal changes.
  impl->dtr = dtr;
  impl->rts = rts;
}

void SimulatedRemote::lose_device_at(std::int64_t time_ns) {
  impl->lose_at_ns = time_ns;
}

void SimulatedRemote::take_no_data_between(std::int64_t from_ns, std::int64_t until_ns) {
  // There is one window; a second call replaces the first.
  impl->taking_none_from_ns = from_ns;
  impl->taking_none_until_ns = until_ns;
}

void SimulatedRemote::hold_line_between(std::int64_t from_ns, std::int64_t until_ns,
                                        std::string_view reason) {
  // Bytes sent during the hold thus reach the remote only when it ends.
  take_no_data_between(from_ns, until_ns);
  impl->holding_from_ns = from_ns;
  impl->holding_until_ns = until_ns;
  impl->holding_reason = reason;
}

const std::vector<ReceivedOnLine>& SimulatedRemote::received() const {
  // Bytes whose frames have ended since the last look are added first. The reference is to the
  // live list, which grows as the line is used.
  impl->catch_up(impl->now_ns());
  return impl->received;
}

std::string SimulatedRemote::received_text() const {
  std::string text;
  for (const ReceivedOnLine& byte : received()) text += static_cast<char>(byte.value);
  return text;
}

const std::vector<SignalChange>& SimulatedRemote::signal_changes() const {
  return impl->signal_changes;
}

bool SimulatedRemote::dtr() const {
  return impl->dtr;
}
bool SimulatedRemote::rts() const {
  return impl->rts;
}
bool SimulatedRemote::in_break() const {
  return impl->in_break;
}
LineSettings SimulatedRemote::settings() const {
  return impl->settings;
}
bool SimulatedRemote::detached() const {
  return impl->detached;
}

}  // namespace pc::test
