// Runs a list of plug-in calls handed over in the page's address, for the pages that a
// program drives (the demo's tour, the card tests):
//
//   page.html#steps=<URI-encoded JSON of [[method, [arguments...]], ...]>
//
// Each call is timed and its result kept as it came: a string, or null for a void result.
// window.rzStepsDone turns true at the end; rzStepResults() gives the records as JSON.

var rzStepRecords = [];
window.rzStepsDone = false;

function rzStepsFromAddress() {
    var hash = window.location.hash, prefix = "#steps=";
    if (hash.indexOf(prefix) !== 0) return null;
    return JSON.parse(decodeURIComponent(hash.substr(prefix.length)));
}

// One call: {method, args, value, type, ms} and, when the call threw, its message.
function rzRunStep(plugin, method, args) {
    var record = {method: method, args: args, value: null, type: "undefined"};
    var started = Date.now();
    try {
        var result = plugin[method].apply(plugin, args);
        record.type = typeof result;
        if (result !== undefined && result !== null) record.value = String(result);
    } catch (e) {
        record.type = "exception";
        record.value = String(e);
    }
    record.ms = Date.now() - started;
    record.started = started;
    return record;
}

// Runs the steps one after another; report(record) sees each record as it is made.
// Done also when report throws: the records then show how far the steps came.
function rzRunSteps(plugin, steps, report) {
    try {
        steps.forEach(function (step) {
            var record = rzRunStep(plugin, step[0], step[1] || []);
            rzStepRecords.push(record);
            if (report) report(record);
        });
    } finally {
        window.rzStepsDone = true;
    }
}

function rzStepResults() {
    return JSON.stringify(rzStepRecords);
}
