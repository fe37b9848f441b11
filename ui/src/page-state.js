/** What the panel, loading and export code share about the loaded model and its results. */
export const pageState = {
    sourcePath: '',
    workingPath: '',
    simplifiedPath: '',
    resultPath: '',
    lastJob: '',
    jobBusy: false,
    loadBusy: false
};
