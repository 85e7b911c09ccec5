// The question asked before a section that holds something shown only once is left.
import "./leaveQuestion.css";
export function LeaveQuestion({ question, onLeave, onStay }: { question: string; onLeave: () => void; onStay: () => void }) {
  return (
    <div role="alertdialog" aria-label="Уйти из раздела?" className="notice warning leave-question">
      <p>{question}</p>
      <div className="leave-question-actions">
        <button type="button" className="button danger" onClick={onLeave}>
          Уйти без сохранения
        </button>
        <button type="button" className="button secondary" autoFocus onClick={onStay}>
          Остаться
        </button>
      </div>
    </div>
  );
}
