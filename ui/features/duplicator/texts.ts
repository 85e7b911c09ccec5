// Every user-facing text of the KM duplicator, in one place and never reworded; the words that
// name the print system come from the build's own table.
import { PLATFORM_WORDS } from "#platform-words";

const WORDS = PLATFORM_WORDS.km;

export const KM_TEXT = {
  heading: "Дубликатор КМ",
  intro: "Копирует один существующий Data Matrix на одну этикетку. Новые коды маркировки и криптографические хвосты не создаются.",
  forbidden: "Печать доступна владельцу, менеджеру и сотруднику.",
  // Our own refusals where the service has not (yet) allowed printing.
  accessPending: "Доступ к печати КМ ещё не подтверждён сервером. Нажмите «Обновить историю и доступ».",
  accessRefused: (reason: string) => `Сервер не разрешил печать КМ${reason ? ` (причина: ${reason})` : ""}.`,

  autoOn: "Автопечать включена",
  autoVerify: "Режим контрольного сканирования · печать выключена",
  autoOff: "Автопечать выключена",
  until: " · до ",
  switchOff: "Выключить автопечать",
  switchOn: "Включить автопечать",

  printer: WORDS.printer,
  choosePrinter: "Выберите принтер",
  defaultMark: " · по умолчанию",
  size: "Размер этикетки",
  customSize: "Свой размер",
  width: "Ширина, мм",
  height: "Высота, мм",
  more: "Поля, смещение и диагностика сканера",
  margin: "Поле, мм",
  offsetX: "Смещение по X, мм",
  offsetY: "Смещение по Y, мм",
  gsCapture: "Мой сканер передаёт GS сочетанием Ctrl+] — захватывать его как ASCII 29",
  scannerNote:
    "Поддерживается клавиатурный режим сканера с завершающим Enter. COM и HID POS требуют отдельных адаптеров. Если GS потерян или код обрезан, сервер отклонит оригинал; разделители и криптографические поля не достраиваются.",

  scanLabel: "Оригинальный Data Matrix",
  scanHelpCount: " символов · GS (ASCII 29): ",
  scanHelpEnter:
    "Enter при выключенной автопечати проверяет оригинал и показывает предпросмотр. В контрольном режиме Enter только сравнивает код.",
  compare: "Сравнить контрольный код",
  endVerify: "Закончить контроль",
  previewButton: "Проверить оригинал и показать",
  checkedOriginal: "Проверенный оригинал: ",
  gsShort: " · GS: ",
  previewConfirmed: "Предпросмотр проверен, принтер и размер этикетки выбраны",

  previewLabel: "Предпросмотр Data Matrix из проверенного оригинала",
  previewCaption: WORDS.previewCaption,
  previewNoFit: "Код с тихой зоной не помещается в выбранные поля. Увеличьте бумагу или измените поля и смещение.",

  driverSaid: "Драйвер сообщил ",
  driverTail: " мм. Это результат очереди, а не подтверждение физической печати.",

  previewDone: "Оригинал проверен сервером. Проверьте размер и предпросмотр перед включением автопечати.",
  sessionOn:
    "Автопечать включена. Предпросмотр не отправлялся на принтер: отсканируйте товар для печати. Один полный код и Enter — один экземпляр. Ожидайте результат перед следующим сканированием.",
  spooled: WORDS.spooled,
  stoppedByOperator: "Автопечать остановлена оператором.",
  stoppedByWindow: "Автопечать остановлена. Перед продолжением проверьте настройки и включите её снова.",
  stoppedNoAccess: "Автопечать остановлена: не удалось проверить доступ к серверу.",

  // Fallbacks when a failure carries no message of its own.
  previewFailed: "Не удалось проверить оригинал",
  switchOnFailed: "Не удалось включить автопечать",
  dispatchUnknown: WORDS.dispatchUnknown,
  verifyFailed: "Не удалось проверить контрольный код",
  accessFailed: "Не удалось проверить доступ",
  printersFailed: WORDS.printersFailed,

  // Refusals, each raised before the step it protects.
  badSettings: "Проверьте принтер, размеры 5–500 мм, поля и смещение. Поля должны оставлять место для кода.",
  badScan:
    "Нужен полный исходный код с разделителями GS (ASCII 29). Переносы строк и другие управляющие символы не поддерживаются.",
  previewMismatch: "Сервер не подтвердил параметры оригинала. Печать остановлена.",
  noPrinter: WORDS.noPrinter,
  focusLost: "Окно потеряло фокус или сеть недоступна. Проверьте настройки и включите автопечать снова.",
  badSession: "Сервер не подтвердил срок сессии печати.",
  usedScan:
    "Этот оригинал уже использовался в текущей сессии. Для дополнительного экземпляра нужна отдельная причина и подтверждение.",
  sessionStopped: "Сессия печати остановлена или истекла. Включите её заново.",
  alreadyProcessed: WORDS.alreadyProcessed,
  paramsChanged: WORDS.paramsChanged,
  claimMismatch: "Отправка остановлена до обращения к принтеру. Проверьте состояние задания.",
  alreadyDispatched: "Отправка этого задания уже выполнялась. Автоматический повтор запрещён.",
  unconfirmed: WORDS.unconfirmed,
  reprintNeeds: "Для повтора укажите причину и подтвердите необходимость дополнительной этикетки.",

  reprintHeading: "Отдельный повтор этикетки",
  reprintIntro: WORDS.reprintIntro,
  reprintReason: "Причина повтора",
  reprintConfirm: "Очередь и этикетка проверены, дополнительный экземпляр действительно нужен",
  reprintGo: "Подтвердить один повтор",
  reprintCancel: "Отмена повтора",

  historyHeading: "История дубликатора",
  historyRefresh: "Обновить историю и доступ",
  historyLoading: "Проверяем…",
  historyNote:
    "Последние 50 заданий. «Принято очередью» не подтверждает физическую печать. Совпавший контрольный скан подтверждает код, но не происхождение этикетки.",
  historyEmpty: "Заданий пока нет.",
  columns: ["Время", "Состояние", "Контрольный скан", "Действия"] as const,
  windowsJob: WORDS.jobNumber,
  reprintMark: "Отдельный повтор",
  verifiedAt: "Совпал ",
  notVerified: "Не подтверждён",
  checkLabel: "Проверить этикетку",
  reprintRow: "Отдельный повтор",
  verifyOn: "Контрольный режим включён. Отсканируйте готовую этикетку. Печать выключена.",
  verifyMatch:
    "Контрольный код совпал с исходным. Сервер сохранил результат сканирования; физическое происхождение этикетки он определить не может.",
  verifyMismatch: "Контрольный код не совпал с исходным. Автопечать остаётся выключенной.",
} as const;

export const STATE_LABELS: Record<string, string> = {
  ready: "Подготовлено, отправка не начата",
  claimed: "Результат отправки требует проверки",
  spooled: WORDS.spooledState,
  failed: "Отправка отклонена",
  unknown: "Результат отправки неизвестен",
};

export const SIZE_CHOICES = [
  { value: "58x40", label: "58 × 40 мм", width: 58, height: 40 },
  { value: "40x30", label: "40 × 30 мм", width: 40, height: 30 },
  { value: "100x150", label: "100 × 150 мм", width: 100, height: 150 },
] as const;
