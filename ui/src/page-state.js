/** What the panel, loading and export code share about the loaded model and its results. */
export const pageState = {
    sourcePath: '',
    workingPath: '',
    // The URL the main viewport loaded the working model from (the back
    // end's conversion of an OBJ, say): the same vertices in the same order.
    workingUrl: '',
    simplifiedPath: '',
    resultPath: '',
    lastJob: '',
    jobBusy: false,
    loadBusy: false
};
