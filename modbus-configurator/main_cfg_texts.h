/*
 * Polish user texts, the settings file name and section, and the tables of choices the window
 * shares: search speeds, frame formats, read types, accepted meter type codes and the Modbus
 * address range.
 */
#pragma once
// The window's own texts and the tables of its choices: speeds, frame formats,
// read types and the accepted meter types.
#include <array>

#include "platform/port.h"

namespace main_cfg {

inline constexpr const char* kTitleError = "Błąd";
inline constexpr const char* kTitleInfo = "Informacja";

inline constexpr const char* kWindowCaption = "Corvant Modbus v. 01.00a";
inline constexpr const char* kIniFileName = "corv_modbus.ini";
inline constexpr const char* kIniSection = "TfrmMainModbusConfig";

inline constexpr const char* kNoSpeed = "Proszę wybrać przynajmniej jedną prędkość wyszukiwania.";
inline constexpr const char* kNoFrame = "Proszę wybrać przynajmniej jeden format ramki.";
inline constexpr const char* kAddressRange = "Adres Modbus musi być z zakresu 1..247";
inline constexpr const char* kCommandAccepted = "Polecenie przyjęte";
inline constexpr const char* kTransmissionError = "Wystąpił błąd w transmisji!";
inline constexpr const char* kPortOpenFailed = "Nie można otworzyć portu szeregowego nr ";
inline constexpr const char* kSaveFailed = "Nie można zapisać pliku: ";
inline constexpr const char* kCommandRefused = "Polecenie nie zostało wysłane. ";
inline constexpr const char* kDateRefused =
    "Licznik przyjmuje datę i czas od 01-01-2000 00:00:00 do 07-02-2136 06:28:15.";
inline constexpr const char* kSpeedRefused = "Licznik nie obsługuje prędkości [Bd]: ";
inline constexpr const char* kUnservedType = "Nieobsługiwany typ licznika: ";

inline constexpr const char* kSearchResults = "Wyniki wyszukiwania:";
// Same as kSearchResults plus a trailing space; the search opens its results memo with this one.
inline constexpr const char* kSearchResultsStart = "Wyniki wyszukiwania: ";
// A pass line is kSearchPass, the speed, kSearchPassFrame and the frame text, e.g. "Wyszukiwanie
// na 9600 Bd, ramka 8E1".
inline constexpr const char* kSearchPass = "Wyszukiwanie na ";
inline constexpr const char* kSearchPassFrame = " Bd, ramka ";
// A found line is kFoundPrefix and the address, then either "; " and the meter number or
// kUnknownDevice.
inline constexpr const char* kFoundPrefix = "Adres Modbus: ";
inline constexpr const char* kUnknownDevice = "; Nieznane urządzenie";
inline constexpr const char* kAddressLabel = "Adres: ";
inline constexpr const char* kConfigCaption = "  Konfiguruj: licznik zUQ nr ";
inline constexpr const char* kReadoutCaption = "  Odczytaj: licznik zUQ nr ";
inline constexpr const char* kCaptionEnd = ":  ";
inline constexpr const char* kSaveFilter = "Pliki ORG|*.org";
inline constexpr const char* kSaveExtension = ".org";

// Speeds of the search check boxes, the bus speed group and the speed list.
inline constexpr std::array<int, 7> kSpeeds{300, 600, 1200, 2400, 4800, 9600, 19200};
// As an index into kSpeeds, 4 is 4800.
inline constexpr int kDefaultSpeedIndex = 4;

// Frame formats: 8 data bits and 1 stop bit with this parity.
struct FrameFormat {
  const char* text;
  platform::Parity parity;
};
// Position plus one is the frame number of the search, so this order must match the frame check
// boxes: Even, Odd, Mark, Space.
inline constexpr std::array<FrameFormat, 4> kFrames{{
    {"8E1", platform::Parity::Even},
    {"8O1", platform::Parity::Odd},
    {"8M1", platform::Parity::Mark},
    {"8S1", platform::Parity::Space},
}};

inline constexpr std::array<const char*, 5> kReadTypes{
    " Pełny profil mocy", " Rozszerzony profil mocy", " Dane bieżące", " Dane bieżące i archiwalne",
    " Ilość cykli profilu wstecz"};
// 4 is the position of the last of the five kReadTypes entries.
inline constexpr int kReadTypeCyclesBack = 4;

// Type codes of the zUQ meters the window works with.
inline constexpr std::array<int, 4> kAcceptedTypes{521, 721, 523, 723};

// The search probes every address from kFirstAddress to kLastAddress inclusive, 247 in all.
inline constexpr int kFirstAddress = 1;
inline constexpr int kLastAddress = 247;

}  // namespace main_cfg
