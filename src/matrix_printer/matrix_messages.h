// The user's words for the KM duplicate path, kept exactly as the users see them.
#pragma once

namespace ilvara::matrix::msg {

// Request and package.
inline constexpr char kJournalDirUnknown[] = "Не удалось определить каталог журнала";
inline constexpr char kWorkerLost[] = "Нативная печать завершилась без подтверждённого результата";
inline constexpr char kBadIdentifiers[] = "Некорректный идентификатор или контрольная сумма задания";
inline constexpr char kBadEncoding[] = "Некорректный пакет печати";
inline constexpr char kChangedOrTooLarge[] = "Пакет печати изменён или превышает допустимый размер";
inline constexpr char kBadStructure[] = "Некорректные параметры матрицы или бумаги";
inline constexpr char kOutOfBounds[] = "Матрица или размеры бумаги не поддерживаются";

// Journal.
inline constexpr char kJournalOpen[] = "Не удалось открыть журнал заданий";
// Sent as unknown, because the earlier call with this id may have reached the printer.
inline constexpr char kAlreadyDispatched[] =
    "Это задание уже передавалось в нативную печать. Автоматический повтор запрещён";
// The entry could not be created, so this one is sent as rejected.
inline constexpr char kJournalSave[] = "Не удалось сохранить журнал задания";
inline constexpr char kJournalUnconfirmed[] =
    "Не удалось подтвердить запись журнала. Не повторяйте печать автоматически";

// Driver, geometry and spooling.
inline constexpr char kNoPaperSettings[] = "Драйвер не предоставил корректные параметры бумаги";
inline constexpr char kSettingsUnreadable[] = "Не удалось прочитать настройки драйвера";
inline constexpr char kBadDevmode[] = "Некорректный DEVMODE драйвера";
inline constexpr char kCopiesOrScale[] = "Драйвер не подтвердил один экземпляр без масштабирования";
inline constexpr char kPaperChanged[] = "Драйвер изменил размер бумаги или раскладку страницы";
inline constexpr char kNoDeviceContext[] = "Не удалось создать контекст драйвера печати";
inline constexpr char kNoRaster[] = "Драйвер не поддерживает растровую печать GDI";
inline constexpr char kBadGeometry[] = "Драйвер вернул неподдерживаемую геометрию страницы";
inline constexpr char kPaperNotAccepted[] =
    "Драйвер не принял выбранный размер бумаги. Настройте форму в свойствах принтера";
inline constexpr char kTooLarge[] = "Матрица слишком велика для выбранного разрешения";
inline constexpr char kDoesNotFit[] =
    "Матрица с тихой зоной не помещается в печатную область. Увеличьте бумагу или измените поля/смещение";
inline constexpr char kNoWholeDots[] = "Не удалось включить печать в целых точках";
inline constexpr char kTransferNotConfirmed[] =
    "Нет подтверждения передачи этикетки. Проверьте очередь и результат печати вручную";

// The words that name the print system: each build names its own.
#ifdef _WIN32
inline constexpr char kChoosePrinter[] = "Выберите установленный принтер Windows";
inline constexpr char kPrinterUnavailable[] = "Принтер или диспетчер печати Windows недоступен";
inline constexpr char kJobNotConfirmed[] = "Windows не подтвердил создание задания. Проверьте очередь вручную";
#else
inline constexpr char kChoosePrinter[] = "Выберите установленный принтер";
inline constexpr char kPrinterUnavailable[] = "Принтер или служба печати CUPS недоступны";
inline constexpr char kJobNotConfirmed[] = "CUPS не подтвердила создание задания. Проверьте очередь печати вручную";
#endif
// The page read back before its job is released (print systems that hold jobs: CUPS).
inline constexpr char kPageCodeMismatch[] =
    "Код на подготовленной этикетке не совпал с кодом маркировки, печать отменена. Проверьте настройки бумаги";
inline constexpr char kPackageCodeUnreadable[] =
    "Матрица в пакете печати не читается как код маркировки, печать отменена";

}  // namespace ilvara::matrix::msg
