// Polish texts of the component: state texts, result codes with their log names,
// and the reading-mode names. Pure lookups.
#include <algorithm>

#include "meter-engine/custom_lzqj.h"
#include "meter-engine/core/lzqj_texts.h"

namespace lzqj {

namespace {

// Each entry holds a code, its log name and its text. Positive codes are progress texts with no
// log name, and negative codes are errors. Lookup is a linear search by code, so order does not
// matter, but with a duplicated code the first entry wins. Gaps such as -8, -16 or -50 have no
// entry at all. ReportError logs ResultName, so a code with an empty name, such as -10, logs
// "Error: " followed straight by the tag.
const ResultCodeText kResultCodes[] = {
    {19, "", "Odczyt telegramów MBus"},
    {18, "", "Inicjalizowanie MBus"},
    {17, "", "Podłączony przez Elester"},
    {16, "", "Rejestrowanie ramek"},
    {15, "", "Wysyłam rozkaz B"},
    {14, "", "Wysyłam rozkaz S"},
    {13, "", "Wysyłam rozkaz R"},
    {12, "", "Podłączony przez ETH"},
    {11, "", "Podłączony do GTu"},
    {10, "", "Zakończenie prawidłowe"},
    {8, "", "Podłączony do DRW"},
    {7, "", "Połączony z drugim modemem"},
    {6, "", "Wysyłanie polecenia"},
    {5, "", "Port szeregowy otwarty"},
    {4, "", "Inicjalizacja modemu"},
    {3, "", "Inicjalizacja modułu"},
    {2, "", "Tryb jałowy modułu ..."},
    {1, "", "Zajętość pętli"},
    {0, "", "Zakończenie prawidłowe"},
    {-1, "lePortNoOpen", "Błąd: Nie można otworzyć wybranego portu szeregowego"},
    {-2, "leModemInitError", "Błąd: Brak inicjalizacji modemu"},
    {-3, "leNoConnect", "Błąd: Brak połączenia z licznikiem"},
    {-4, "leIsBusy", "Błąd: Numer zajęty"},
    {-5, "leIsNoDialTone", "Błąd: Brak sygnału wybierania"},
    {-6, "leIsNoCarrier", "Błąd: Brak nośnej"},
    {-7, "leModemConnectingError", "Błąd: Brak połączenia z drugim modemem"},
    {-9, "leTooManyTries", "Błąd: dużo prób wysłania polecenia"},
    {-10, "", "Błąd: Polecenie odrzucone"},
    {-11, "leDataCRCFailed", "Błąd: Błąd CRC w odebranych danych"},
    {-12, "leNoResponse", "Błąd: Brak odpowiedzi na polecenie"},
    {-13, "leDRWNotRespond", "Błąd: DRW nie zgłasza się"},
    {-14, "leDRWBadPassword", "Błąd: Odrzucone hasło DRW"},
    {-15, "leNoP0", "Błąd: Brak przesłania P0"},
    {-17, "leGTUNotRespond", "Błąd: GTu nie zgłasza się"},
    {-18, "leGTUBadPassword", "Błąd: Odrzucone hasło GTu"},
    {-20, "leDisconnect", "Błąd: Rozłączenie"},
    {-30, "leNoIrda", "Błąd: Brak Irdy"},
    {-40, "leNoPasswordReq", "Błąd: Brak żądania hasła"},
    {-41, "lePasswordRejected", "Błąd: Hasło odrzucone"},
    {-42, "leSPasswordRejected", "Błąd: Hasło statyczne odrzucone"},
    {-43, "leNoNumber", "Błąd: Brak numeru"},
    {-44, "leNoProfileData", "Błąd: Brak danych profilowych"},
    {-45, "leNoMeterOnList", "Błąd: Brak licznika na liście GTu"},
    {-46, "", "Błąd: Brak listy liczników z GTu"},
    {-47, "leNoOnlineFromMeter", "Błąd: Brak online'a z licznika"},
    {-48, "leNoDataAtGTU", "Błąd: Brak danych z GTu"},
    {-49, "leGTUActualization", "Błąd: Aktualizacja danych w GTu"},
    {-51, "leGTUTooManyUsers", "Błąd: Zbyt wielu użytkownikow GTu"},
    {-52, "leGTUNoResponseForRCommand", "Błąd: Brak odpowiedzi na polecenie R"},
    {-53, "leGTUCurrentReadBusy", "Błąd: Odczyt bieżący jest zajęty"},
    {-54, "leGTUStatus3Timeout", "Błąd: Timeout na STATUS 3"},
    {-55, "leGTUNoResponseForBCommand", "Błąd: Brak odpowiedzi na polecenie B"},
    {-56, "leGTUCurrentReadNotInitialized", "Błąd: Odczyt bieżący nie zainicjalizowany"},
    {-57, "leNoATH", "Błąd: Brak ATH"},
    {-58, "leNoATA", "Błąd: Brak ATA"},
    {-59, "leRegisterFrameError", "Błąd: Błąd rejestracji ramki"},
    {-100, "leNoSelectedPort", "Port szeregowy wybrany w opcjach nie istnieje"},
    {-101, "lePortIsBusy", "Wybrany port szeregowy jest już otwarty !"},
    {-102, "lePortWatchDogError", "Błąd WatchDog'a przy otwieraniu portu"},
    {-103, "lePortOpenError", "Inny błąd przy otwieraniu portu"},
    {-104, "leIdleWatchDog", "WatchDog w Idle"},
    {-105, "leIdleNAK", "NAK w IDLE"},
    {-106, "leDebrisOnLine", "Śmieci na linii"},
    {-107, "leMachineWatchDogError", ""},
};

const StateText kStateTexts[] = {
    {0, "Inicjalizacja portu"},
    {1, "Oczekiwanie ..."},
    {2, "Oczekiwanie na dane"},
    {3, "Wysyłanie polecenia"},
    {4, "Oczekiwanie na akceptację polecenia"},
    {5, "Inicjalizacja modemu"},
    {6, "Nawiązywanie połączenia modemowego"},
    {8, "Oczekiwanie na złgoszenie się modułu DRW/GTu-m"},
    {9, "Oczekiwanie na akcpetację hasła przez DRW/GTu-m"},
    {11, "Oczekiwanie na złgoszenie się modułu GTu-sm"},
    {12, "Oczekiwanie na akcpetację hasła przez GTu-sm"},
    {14, "Nawiązywanie połączenia TCP/IP"},
    {15, "Stabilizacja połączenia TCP/IP"},
    {17, "Oczekiwanie na ATH"},
    {18, "Oczekiwanie na pierwsze AT"},
    {19, "Oczekiwanie na drugie AT"},
    {20, "Oczekiwanie na ATA"},
    {22, "Ustawianie parametrów połączenia"},
    {23, "Sprawdzanie linii"},
    {25, "Wywołanie adresowe"},
    {26, "Oczekiwanie na adres/nagłówek"},
    {28, "Nawiązywanie połączenia - pytanie o nagłówek"},
    {29, "Oczekiwanie na nagłówek"},
    {31, "Przełączanie trybu pracy"},
    {32, "Oczekiwanie na P0"},
    {34, "Wejście w tryb programowania"},
    {35, "Oczekiwanie na zatwierdzenie wejścia w tryb programowania"},
    {37, "Pobranie informacji wstępnych - odczyt dobowy LZQM"},
    {39, "Wysyłanie poleceń sprawdzajacych LZM"},
    {40, "Oczekiwanie na akceptację poleceń sprawdzajacych LZM"},
    {42, "Oczekiwanie na zatwierdzenie hasła D"},
    {43, "Oczekiwanie na zatwierdzenie hasła S"},
    {45, "Przygotowanie do odczytu tabeli danych rejestrowo"},
    {47, "Pobranie informacji wstępnych - odczyt dobowy QVN"},
    {49, "Oczekiwanie na numer licznika"},
    {51, "Pobranie bloku profilu z Landisa"},
    {53, "Pobranie informacji wstępnych - odczyt dobowy QVN OBIS"},
    {55, "Pobranie tabeli użytkownika - QVN OBIS"},
    {57, "Rejestrowanie ramki nr 1"},
    {58, "Oczekiwanie na zarejestrowanie ramki nr 1"},
    {59, "Rejestrowanie ramki nr 2"},
    {60, "Oczekiwanie na zarejestrowanie ramki nr 2"},
    {61, "Rejestrowanie ramki nr 3"},
    {62, "Oczekiwanie na zarejestrowanie ramki nr 3"},
    {63, "Zestawione połączenie przez Elester/Tetra"},
    {65, "Odbieranie danych z LZM bez sumy"},
    {67, "Odbieranie danych z tabeli czytanej rjestrowo"},
    {69, "Oczekiwanie na odpowiedź po zapytaniu - odczyt dobowy QVN OBIS"},
    {70, "Pobranie bloku profilu z QVN OBIS"},
    {71, "Pobranie informacji końcowych - odczyt dobowy QVN OBIS"},
    {72, "Odbieranie danych z tabeli użytkownika QVN OBIS"},
    {74, "Oczekiwanie na odpowiedź po zapytaniu - odczyt dobowy LZQJ"},
    {75, "Pobranie bloku profilu z LZQJ"},
    {76, "Odbieranie bloku profilu z LZQJ"},
    {78, "Oczekiwanie na odpowiedź po zapytaniu - odczyt dobowy LZQM"},
    {79, "Sprawdzanie czasu - odczyt dobowy LZQM"},
    {80, "Pobranie bloku profilu z LZQM"},
    {82, "Odbieranie bloku profilu z Landisa"},
    {83, "Pobieranie czasu z Landisa"},
    {84, "Pobieranie daty z Landisa"},
    {86, "Oczekiwanie na odpowiedź po zapytaniu - odczyt dobowy QVN"},
    {87, "Szukanie indeksu profilu - odczyt dobowy QVN"},
    {88, "Sprawdzanie czasu - odczyt dobowy QVN"},
    {89, "Pobranie bloku profilu z QVN"},
    {90, "Pobranie informacji końcowych - odczyt dobowy QVN"},
    {92, "Wyjście z trybu programowania"},
    {100, "Pobieranie listy liczników"},
    {101, "Oczekiwanie na listę liczników"},
    {102, "Pobieranie danych w trybie normalnym"},
    {103, "Ustawianie trybu pakietowego"},
    {104, "Oczekiwanie na tryb pakietowy"},
    {105, "Pobieranie danych w trybie pakietowym"},
    {106, "Oczekiwanie na pakiet danych z GTu"},
    {107, "Pobieranie online z GTu"},
    {108, "Oczekiwanie na dane online z GTu"},
    {109, "Pobieranie danych profilowych z GTu"},
    {110, "Pobieranie danych profilowych z GTu z ostatnich cykli"},
    {111, "Pobieranie danych profilowych z GTu dobowo "},
    {112, "Oczekiwanie na dane profilowe dobowe"},
    {113, "Pobieranie danych profilowych z GTu z ostatnich cykli LZQM"},
    {115, "Wysyłanie rozkazu R"},
    {116, "Oczekiwanie na akcpetację rozkazu R"},
    {117, "Oczekiwanie na STATUS 3 i wysłanie rozkazu B"},
    {118, "Oczekiwanie na akceptację rozkazu B"},
    {130, "Inicjalizacja połaćzenia MBus"},
    {131, "Oczekiwanie na akceptację MBus 1"},
    {132, "Oczekiwanie na akceptację Mbus2"},
    {133, "Oczekiwanie na wybró trybu pracy"},
    {134, "Odczyt telegramu"},
    {135, "Oczekiwanie na telegram"},
    {136, "Oczekiwanie MBus ..."},
    {137, "Oczekiwanie na akceptację rozkazu"},
    {138, "Synchronizacja liczników na magistrali MBus"},
    {254, "Rozłączanie..."},
    {255, "Połączenie zakończone"},
};

// The table is indexed by the numeric TLZQJMode value, so its order must follow the enum order
// given in the trailing comments. Inserting a name without a matching enum value shifts every
// later mode's name. More initializers than kLZQJModeCount will not compile. The last two entries
// are empty, so ModeName returns an empty string for them.
const char* const kModeNames[kLZQJModeCount] = {
    "Odczyt/Zapis rejestrowy",  // lcmRRW
    "Odczyt rejestrowy",  // lcmRR
    "Serwis",  // lcmS
    "Pełny odczyt bez zamykania okresu",  // lcmFR
    "Pełny odczyt z zamknięciem okresu",  // lcmCFR
    "Odczyt 1 tabeli użytkownika (tryb 3) bez zamknięcia okresu obrachunkowego",  // lcmRU1
    "Odczyt 2 tabeli użytkownika (tryb 4) bez zamknięcia okresu obrachunkowego",  // lcmRU2
    "Odczyt 1 tabeli użytkownika (tryb 3) z zamknięciem okresu obrachunkowego",  // lcmCRU1
    "Odczyt 2 tabeli użytkownika (tryb 4) z zamknięciem okresu obrachunkowego",  // lcmCRU2
    "Pełny odczyt bez zamykania okresu (tryb 5)",  // lcm05FR
    "Pełny odczyt z zamknięciem okresu (tryb 5)",  // lcm05CFR
    "Odczyt dobowy profilu",  // lcm24
    "Odczyt 1 tabeli użytkownika (tryb 6) bez zamknięcia okresu obrachunkowego",  // lcmTabU1
    "Odczyt 2 tabeli użytkownika (tryb 7) bez zamknięcia okresu obrachunkowego",  // lcmTabU2
    "Odczyt tabeli serwisowej (tryb 8) bez zamknięcia okresu obrachunkowego",  // lcmTabS
    "Odczyt 1 tabeli użytkownika (tryb 6) z zamknięciem okresu obrachunkowego",  // lcmCTabU1
    "Odczyt 2 tabeli użytkownika (tryb 7) z zamknięciem okresu obrachunkowego",  // lcmCTabU2
    "Odczyt tabeli serwisowej (tryb 8) z zamknięciem okresu obrachunkowego",  // lcmCTabS
    "Odczyt tabeli loga zdarzeń (tryb 9)",  // lcmLog
    "Odczyt online z GTu",  // lcmGTuONL
    "Odczyt profilu z GTu",  // lcmGTuProfile
    "Odczyt dobowy profilu z GTu",  // lcmGTu24
    "Odczyt tabeli danych z GTu",  // lcmGTuFR
    "Odczyt 100 cykli LZQM",  // lcmGTuLZQM
    "Odczyt 1 tabeli użytkownika (tryb 1) OBIS",  // lcmTabU1OBIS
    "Odczyt 2 tabeli użytkownika (tryb 1) OBIS",  // lcmTabU2OBIS
    "Odczyt tabeli serwisowej (tryb 1) OBIS",  // lcmTabSOBIS
    "",  // lcmSimpleIEC
    "",  // lcmSynchAll
};

}  // namespace

// The returned pointer carries no length. Callers must keep every index below kLZQJModeCount
// themselves, as ModeName does before it reads the array.
const char* const* ModeNames() { return kModeNames; }

// The span carries the table's size and gives read-only access, so callers can iterate over every
// result code without knowing how many there are.
std::span<const ResultCodeText> ResultCodes() { return kResultCodes; }
// GetMainStatustStr iterates this span rather than kStateTexts, so it sees exactly the entries in
// that array.
std::span<const StateText> StateTexts() { return kStateTexts; }

// This is a linear scan that returns the first entry whose code matches. It returns nullptr for
// codes that are not listed, for example -8 or -16.
const ResultCodeText* FindResultCode(std::int32_t code) {
  for (const auto& r : kResultCodes)
    if (r.code == code) return &r;
  return nullptr;
}

// The result is an empty string both for an unlisted code and for a listed code with no log name,
// such as 5 or -10, so a caller cannot tell those two cases apart from the result.
std::string ResultName(std::int32_t code) {
  const ResultCodeText* r = FindResultCode(code);
  // The name is copied into a std::string, so the returned value does not point into the static
  // table.
  return r ? std::string(r->name) : std::string();
}

}  // namespace lzqj

std::string TCustomLZQJ::GetMainStatustStr(std::int32_t _State) {
  for (const auto& s : lzqj::StateTexts())
    if (s.state == _State) return s.text;
  return "???";
}

std::string TCustomLZQJ::GetMainResultStr(std::int32_t _State) {
  const lzqj::ResultCodeText* r = lzqj::FindResultCode(_State);
  // This test only checks the first character, which is enough because an empty literal's first
  // byte is the terminator.
  if (!r || r->text[0] == '\0') return "???";
  return r->text;
}

std::string TCustomLZQJ::ModeName(TLZQJMode mode) {
  // Casting to int lets the range check catch a TLZQJMode value built from an arbitrary integer,
  // including a negative one.
  const int i = static_cast<int>(mode);
  // An index equal to kLZQJModeCount or above would read past the array, so any such value returns
  // an empty string instead.
  if (i < 0 || i >= kLZQJModeCount) return std::string();
  // The C string from the table is copied into the result. lcmSimpleIEC and lcmSynchAll yield an
  // empty string, the same as an out-of-range mode.
  return lzqj::ModeNames()[i];
}
