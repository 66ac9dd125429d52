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

// One call: {method, args, value, type, ms} and, when the call threw, its message. Today's
// browsers reach the device through the rarazir2 extension, whose methods answer with a
// Promise: such a call's record is handed to done when the promise settles (a rejection
// stands for the plug-in's thrown error); a plug-in's call hands it over at once.
function rzRunStepThen(plugin, method, args, done) {
    var record = {method: method, args: args, value: null, type: "undefined"};
    var started = Date.now();
    function keep(result) {
        record.type = typeof result;
        if (result !== undefined && result !== null) record.value = String(result);
    }
    function fail(e) {
        record.type = "exception";
        record.value = String(e);
    }
    function finish() {
        record.ms = Date.now() - started;
        record.started = started;
        done(record);
    }
    var result;
    try {
        result = plugin[method].apply(plugin, args);
    } catch (e) {
        fail(e);
        finish();
        return;
    }
    if (result && typeof result.then === "function") {
        result.then(function (value) { keep(value); finish(); },
                    function (e) { fail(e); finish(); });
        return;
    }
    keep(result);
    finish();
}

// One call of a plug-in, whose methods answer at once: its record.
function rzRunStep(plugin, method, args) {
    var kept = null;
    rzRunStepThen(plugin, method, args, function (record) { kept = record; });
    return kept;
}

// Runs the steps one after another; report(record) sees each record as it is made.
// Done also when report throws: the records then show how far the steps came.
function rzRunSteps(plugin, steps, report) {
    var next = 0;
    function runNext() {
        if (next >= steps.length) {
            window.rzStepsDone = true;
            return;
        }
        var step = steps[next++];
        rzRunStepThen(plugin, step[0], step[1] || [], function (record) {
            rzStepRecords.push(record);
            try {
                if (report) report(record);
            } catch (e) {
                window.rzStepsDone = true;
                throw e;
            }
            runNext();
        });
    }
    runNext();
}

function rzStepResults() {
    return JSON.stringify(rzStepRecords);
}
