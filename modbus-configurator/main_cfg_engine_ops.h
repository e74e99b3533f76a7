#pragma once
// The one place where the window calls the zUQ readings and command writes of
// TModbusDevice. Each call is taken only when the engine offers the operation;
// until then it does nothing and reports false, and the window treats that as
// "nothing was started". Tests ask Has*() to know which flows can run.
#include <cstdint>
#include <string>
#include <vector>

#include "modbus-engine/modbus_device.h"
#include "platform/datetime.h"
#include "platform/port.h"

namespace main_cfg {

template <class D> concept HasRead_FullProfile = requires(D& d) { d.Read_FullProfile(); };
template <class D> concept HasRead_ExtProfile = requires(D& d) { d.Read_ExtProfile(); };
template <class D> concept HasRead_CurrentData = requires(D& d) { d.Read_CurrentData(); };
template <class D> concept HasRead_ArchiveData = requires(D& d) { d.Read_ArchiveData(); };
template <class D> concept HasRead_DateProfile = requires(D& d) { d.Read_DateProfile(); };
template <class D> concept HasWrite_DeviceID = requires(D& d, std::uint16_t id) { d.Write_DeviceID(id); };
template <class D> concept HasWrite_FrameBaud =
    requires(D& d, platform::Parity p, int baud) { d.Write_FrameBaud(p, baud); };
template <class D> concept HasWrite_DateTime =
    requires(D& d, platform::TDateTime t) { d.Write_DateTime(t); };

// Read type index of the window: 0 full profile, 1 extended profile,
// 2 current data, 3 current and archived data, 4 cycles back (date profile).
template <class D = TModbusDevice>
bool StartReading(D& d, int readType) {
  switch (readType) {
    case 0:
      if constexpr (HasRead_FullProfile<D>) return d.Read_FullProfile();
      return false;
    case 1:
      if constexpr (HasRead_ExtProfile<D>) return d.Read_ExtProfile();
      return false;
    case 2:
      if constexpr (HasRead_CurrentData<D>) return d.Read_CurrentData();
      return false;
    case 3:
      if constexpr (HasRead_ArchiveData<D>) return d.Read_ArchiveData();
      return false;
    case 4:
      if constexpr (HasRead_DateProfile<D>) return d.Read_DateProfile();
      return false;
    default:
      return false;
  }
}

template <class D = TModbusDevice>
bool WriteDeviceID(D& d, std::uint16_t id) {
  if constexpr (HasWrite_DeviceID<D>) return d.Write_DeviceID(id);
  return false;
}

template <class D = TModbusDevice>
bool WriteFrameBaud(D& d, platform::Parity parity, int baud) {
  if constexpr (HasWrite_FrameBaud<D>) return d.Write_FrameBaud(parity, baud);
  return false;
}

template <class D = TModbusDevice>
bool WriteDateTime(D& d, platform::TDateTime t) {
  if constexpr (HasWrite_DateTime<D>) return d.Write_DateTime(t);
  return false;
}

// The engine operations the window needs that the engine does not offer yet.
template <class D = TModbusDevice>
std::vector<std::string> MissingOperations() {
  std::vector<std::string> m;
  if constexpr (!HasRead_FullProfile<D>) m.push_back("Read_FullProfile");
  if constexpr (!HasRead_ExtProfile<D>) m.push_back("Read_ExtProfile");
  if constexpr (!HasRead_CurrentData<D>) m.push_back("Read_CurrentData");
  if constexpr (!HasRead_ArchiveData<D>) m.push_back("Read_ArchiveData");
  if constexpr (!HasRead_DateProfile<D>) m.push_back("Read_DateProfile");
  if constexpr (!HasWrite_DeviceID<D>) m.push_back("Write_DeviceID");
  if constexpr (!HasWrite_FrameBaud<D>) m.push_back("Write_FrameBaud");
  if constexpr (!HasWrite_DateTime<D>) m.push_back("Write_DateTime");
  return m;
}

}  // namespace main_cfg
