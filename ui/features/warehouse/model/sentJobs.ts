// The print jobs handed to a printer from this window. The set lives as long
// as the page does, not as long as one panel: the orders and issues sections
// mount a new card for every order, and reopening a card must not make a job
// sendable again. A reload of the user interface starts with an empty set,
// which is why the texts tell the operator to check the Windows queue first.

const sent = new Set<string>();

export const sentJobs = {
  has: (jobId: string): boolean => sent.has(jobId),
  add: (jobId: string): void => {
    sent.add(jobId);
  },
};

export type SentJobs = typeof sentJobs;
