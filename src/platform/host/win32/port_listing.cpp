// The serial ports of a Windows machine, for "rovatel --list": the names
// the registry's SERIALCOMM key holds (every COM port a driver has made),
// each with the driver's device name. Nothing is opened.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/host_stand_ins.h"
#include "platform/lines/win32/system_text.h"

namespace pc::dos {
namespace {

// COM2 before COM10: by the number after "COM", then by name.
bool comes_before(const SerialPort& a, const SerialPort& b) {
  auto number = [](const std::string& name) {
    std::size_t i = name.find_first_of("0123456789");
    return i == std::string::npos ? 0UL : std::strtoul(name.c_str() + i, nullptr, 10);
  };
  if (number(a.device) != number(b.device)) return number(a.device) < number(b.device);
  return a.device < b.device;
}

}  // namespace

std::vector<SerialPort> serial_ports() {
  std::vector<SerialPort> ports;
  if (internal::host_stand_ins() != nullptr) return ports;  // no test lists the machine's own
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t value_name[256];
    DWORD name_length = 256;
    wchar_t data[256];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    LONG status = RegEnumValueW(key, index, value_name, &name_length, nullptr, &type,
                                reinterpret_cast<BYTE*>(data), &data_size);
    if (status != ERROR_SUCCESS) break;
    if (type != REG_SZ) continue;
    std::size_t chars = data_size / sizeof(wchar_t);
    while (chars > 0 && data[chars - 1] == L'\0') --chars;
    SerialPort port;
    port.device = internal::utf8_of(std::wstring_view(data, chars));
    std::string driver = internal::utf8_of(std::wstring_view(value_name, name_length));
    std::size_t slash = driver.rfind('\\');
    port.driver = slash == std::string::npos ? driver : driver.substr(slash + 1);
    ports.push_back(port);
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), comes_before);
  return ports;
}

}  // namespace pc::dos
