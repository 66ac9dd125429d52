// Checks for the browser test pages: each check adds one line, "PASS name" or
// "FAIL name: expected ... got ...", and browser_host prints them all at the end.
var rzLines = [];
window.rzDone = false;

function rzShow(value) {
    if (typeof value === "string") return JSON.stringify(value);
    if (value === window) return "the window";
    return String(value) + " (" + typeof value + ")";
}

function check(name, actual, expected) {
    if (actual === expected) rzLines.push("PASS " + name);
    else rzLines.push("FAIL " + name + ": expected " + rzShow(expected) + ", got " + rzShow(actual));
}

// Runs fn and checks what it gives back; an exception counts as a failure.
function checkCall(name, fn, expected) {
    try {
        check(name, fn(), expected);
    } catch (e) {
        rzLines.push("FAIL " + name + ": expected " + rzShow(expected) + ", threw " + e);
    }
}

function checkThrows(name, fn) {
    try {
        var value = fn();
        rzLines.push("FAIL " + name + ": expected an exception, got " + rzShow(value));
    } catch (e) {
        rzLines.push("PASS " + name);
    }
}

// Runs the page's checks once the plug-in's instance exists (its creation sets
// the window property "pluginobj"; QtWebKit creates embedded plug-ins some time
// after the load event), then raises the marker that browser_host --wait looks
// for. After RZ_PLUGIN_WAIT_MS the checks run anyway and show what is missing.
var RZ_PLUGIN_WAIT_MS = 10000;

function rzRunAfterLoad(run) {
    var started = Date.now();
    function attempt() {
        if (window.pluginobj === undefined && Date.now() - started < RZ_PLUGIN_WAIT_MS) {
            setTimeout(attempt, 20);
            return;
        }
        try {
            run();
        } catch (e) {
            rzLines.push("FAIL the page's checks stopped: " + e);
        }
        window.rzDone = true;
    }
    window.addEventListener("load", function () { setTimeout(attempt, 0); });
}

function rzReport() {
    return rzLines.join("\n");
}
