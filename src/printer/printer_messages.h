// The user's words for the printer list and RAW labels, kept exactly as the users see them.
#pragma once

namespace ilvara::printer::msg {

// A print system that cannot be reached (code 1722): each build names its own print service. After
// the step of any other failed spooler call comes the print system's own account of it: Windows
// gives its error number (backends/windows_words.h), CUPS its IPP status keyword (backends/cups/errors.h).
#ifdef _WIN32
inline constexpr char kSpoolerUnavailable[] =
    "Диспетчер печати Windows недоступен. Проверьте службу «Диспетчер печати» и подключение принтера";
#else
inline constexpr char kSpoolerUnavailable[] =
    "Служба печати CUPS недоступна. Проверьте службу CUPS и подключение принтера";
inline constexpr char kCupsError[] = ": ошибка CUPS: ";
#endif

// Printer list.
inline constexpr char kStepList[] = "Список принтеров";
// Given before any buffer is allocated, when the spooler asks for more than kMaxEnumBytes (8 MiB).
inline constexpr char kListTooLarge[] = "Список принтеров слишком велик";
// The reported record count would not fit in the buffer that was allocated.
inline constexpr char kListInvalid[] = "Некорректный список принтеров";
inline constexpr char kPrinterWithoutName[] = "Принтер без имени";
// No terminating zero was found within the first 513 units of a name.
inline constexpr char kNameTooLong[] = "Слишком длинное имя принтера";
inline constexpr char kListLost[] = "Не удалось прочитать список принтеров";

// RAW labels.
inline constexpr char kChoosePrinter[] = "Выберите установленный принтер";
// The 1 МиБ in the text repeats kMaxLabelBytes, so the two must change together.
inline constexpr char kLabelTooLarge[] = "Этикетка превышает допустимый размер 1 МиБ";
inline constexpr char kLabelData[] = "Некорректные данные этикетки";
inline constexpr char kLabelSize[] = "Недопустимый размер этикетки";
inline constexpr char kLabelForm[] = "Файл не содержит ожидаемый оригинал ZPL (^XA…^XZ) или EPL (N…P)";
inline constexpr char kPrinterNotFound[] = "Принтер не найден в списке установленных устройств";
inline constexpr char kStepOpen[] = "Открытие принтера";
inline constexpr char kStepCreateJob[] = "Создание задания";
inline constexpr char kStepStartLabel[] = "Начало этикетки";
inline constexpr char kStepWrite[] = "Передача этикетки";
inline constexpr char kStepEndLabel[] = "Завершение этикетки";
inline constexpr char kStepEndJob[] = "Завершение задания";
inline constexpr char kNoProgress[] = "Диспетчер печати не принял данные";
inline constexpr char kLabelLost[] = "Сбой задания печати";

}  // namespace ilvara::printer::msg
