// The user's words that name the print system. Each build has one table (windows.ts or linux.ts);
// the build chooses it by ILVARA_PLATFORM (vite.config.ts), and the texts import it as
// "#platform-words", so a build carries no words of the other platform.

export type PlatformWords = {
  service: {
    /** No answer from a service on this computer: how to start it. */
    noLocalConnection: string;
  };
  km: {
    printer: string;
    previewCaption: (width: number, height: number) => string;
    spooled: (jobId: number) => string;
    dispatchUnknown: string;
    printersFailed: string;
    noPrinter: string;
    alreadyProcessed: string;
    paramsChanged: string;
    unconfirmed: string;
    reprintIntro: string;
    /** Before the print system's job number in the history. */
    jobNumber: string;
    spooledState: string;
  };
  warehouse: {
    journalCallout: string;
    nativeHeading: string;
    nativeNote: string;
    nativeSpooled: string;
    nativeNotConfirmed: string;
    /** The job number's words inside the "already queued, mark not saved" notice. */
    queuedJob: (spoolerJob: number) => string;
  };
};
