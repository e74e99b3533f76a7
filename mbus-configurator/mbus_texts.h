/*
 * Holds the window caption, the INI file and section names, the captions of the search, bus and
 * configure groups, the user messages and the baud-rate list as constexpr C strings and one array.
 * Most texts are Polish. Several are fragments with a space at one edge, such as kSearchingAt with
 * kBd and kConfigureMeter with kMeterNo and kMeterVersion, so that they join around a number
 * without extra spacing.
 */
#pragma once
// Every text the Corvant_MBus window shows, in one place.
#include <array>

namespace mbus_texts {

inline constexpr const char* kCaption = "Corvant MBus v. 01.01";
// The name of the INI file, and of the section in it, where the configurator's settings live.
inline constexpr const char* kIniFileName = "corvmbus.ini";
inline constexpr const char* kIniSection = "TfrmMainMbusConfig";

// Message box titles come from the platform: English in this program.
inline constexpr const char* kTitleError = "Error";
inline constexpr const char* kTitleInformation = "Information";

// Search group.
inline constexpr const char* kSearchGroup = "Wyszukaj urządzenia zUQH/zOVU";
// %1 is the placeholder that takes the baud rate being searched.
inline constexpr const char* kSearchAt = "Wyszukuj na %1 Bd";
inline constexpr const char* kStartSearch = "Wyszukaj";
inline constexpr const char* kStopSearch = "Przerwij";
inline constexpr const char* kSearchResults = "Wyniki wyszukiwania:";
inline constexpr const char* kAddressLabel = "Adres: ";
inline constexpr const char* kSearchingAt = "Wyszukiwanie na ";
inline constexpr const char* kBd = " Bd";
inline constexpr const char* kFoundPrimary = "Adres podstawowy: ";
inline constexpr const char* kNoSpeedTicked = "Proszę wybrać przynajmniej jedną prędkość wyszukiwania.";

// Bus group.
inline constexpr const char* kBusGroup = "Konfiguracja magistrali MBus";
inline constexpr const char* kSerialPort = "Port szeregowy";
inline constexpr const char* kRefresh = "Odśwież";
inline constexpr const char* kSpeedGroup = "Prędkość [Bd]";
inline constexpr const char* kAddressTypeGroup = "Łącz po adresie:";
inline constexpr const char* kPrimary = "Podstawowym";
inline constexpr const char* kSecondary = "Rozszerzonym";
inline constexpr const char* kAddressGroup = "Adres:";
inline constexpr const char* kConnect = "Połącz";
inline constexpr const char* kDisconnect = "Rozłącz";

// Configure group.
inline constexpr const char* kConfigureGroup = "Konfiguruj";
inline constexpr const char* kConfigureMeter = "Konfiguruj: Licznik ";
inline constexpr const char* kMeterNo = " nr ";
inline constexpr const char* kMeterVersion = " v.";
// Setting a meter's basic address allows only 0-250 (kBadBasicAddress), which is narrower than the
// 0-255 accepted for connecting.
inline constexpr const char* kSetBasicAddress = "Ustaw adres podstawowy na:";
inline constexpr const char* kSetExtendedAddress = "Ustaw adres rozszerzony na:";
inline constexpr const char* kSetSpeed = "Ustaw prędkość licznika na:";
inline constexpr const char* kSetTime = "Ustaw czas licznika na:";
// These are the two choices for the meter's time: the system time or a time the user defines.
inline constexpr const char* kTimeSystem = "Systemowy";
inline constexpr const char* kTimeDefined = "Zdefiniowany";

// Messages.
inline constexpr const char* kBadBasicAddress =
    "Niepoprawny adres podstawowy. \r\nProszę zdefiniować adres z zakresu 0-250.";
// Connecting by primary address: any address of the bus (254 reaches a lone meter).
inline constexpr const char* kBadConnectAddress =
    "Niepoprawny adres podstawowy. \r\nProszę zdefiniować adres z zakresu 0-255.";
// The upper limit 99999999 is the largest eight-digit decimal number.
inline constexpr const char* kBadExtendedAddress =
    "Niepoprawny adres rozszerzony. \r\nProszę zdefiniować adres z zakresu 0-99999999.";
inline constexpr const char* kCommandAccepted = "Polecenie przyjęte";
inline constexpr const char* kConnectionError = "Błąd połączenia";
inline constexpr const char* kNoConnection = "Brak połączenia z licznikiem.";
inline constexpr const char* kTooManyTries = "Zbyt wiele prób wysłania polecenia.";
inline constexpr const char* kIdleDisconnect = "Połączenie rozłączono ze względu na bezczynność.";
// The escaped quotes enclose the same word as kRefresh, so the message points at that button.
inline constexpr const char* kNoPort =
    "Nie wybrano portu szeregowego. Podłącz port i naciśnij \"Odśwież\".";

// Baud rates in search order; also the items of rgSpeed and cbSpeed.
inline constexpr std::array<int, 6> kSpeeds = {300, 600, 1200, 2400, 4800, 9600};

}  // namespace mbus_texts
