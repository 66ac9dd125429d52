// The demo bank page: one row per script method, a transcript of every call, and
// a tour that runs by itself when the page is opened with #tour (no display).

// [method, argument kinds, default arguments]: "text" or "integer" per argument.
var DEMO_METHODS = [
    ["getVersion", [], []],
    ["showVersion", [], []],
    ["setDeviceType", ["text"], [""]],
    ["getDeviceType", [], []],
    ["getLastError", [], []],
    ["getLocation", [], []],
    ["getCertificateBase64", ["integer"], ["1"]],
    ["login", ["text"], ["challenge-20240101"]],
    ["makeSign", ["text"], ["Transfer 100 EUR to Árvíztűrő Tükörfúrógép nonstandard="]],
    ["makeSignHash", ["text"], ["qUqP5cyxm6YcTAhz05Hph5gvu9M="]],
    ["addStrForSign", ["text"], ["first text"]],
    ["signStored", [], []],
    ["signStoredHash", [], []],
    ["getSignature", ["integer"], ["0"]],
    ["getNonstandardChars", [], []],
    ["getNonstandardStored", ["integer"], ["0"]],
    ["setParam", ["text", "text"], ["ENTER_PIN", "Please enter your PIN"]],
    ["changePin", [], []],
    ["clear", [], []],
];

// The tour: [method, arguments, check of the result or null]. A check that
// returns false marks the tour as failed.
var DEMO_TOUR = [
    ["getVersion", [], function (r) { return r === "1.5.6.357_FF360__VCC"; }],
    ["setDeviceType", [""], function (r) { return r === "1"; }],
    ["getDeviceType", [], null],
    ["getLastError", [], null],
    ["getLocation", [], null],
    ["getCertificateBase64", [1], null],
    ["makeSign", ["Transfer 100 EUR nonstandard="], null],
    ["getLastError", [], null],
];

var demoFailures = 0;
var demoLines = [];
window.demoDone = false;

function demoPlugin() {
    return document.getElementById("plugin");
}

function demoShow(value) {
    if (value === undefined) return "(no value)";
    if (typeof value === "string" && value.length > 96)
        return JSON.stringify(value.substr(0, 96)) + "... (" + value.length + " characters)";
    return JSON.stringify(value);
}

function demoLog(line, failed) {
    demoLines.push(line);
    var transcript = document.getElementById("transcript");
    var entry = document.createElement("div");
    entry.textContent = line;
    if (failed) entry.className = "failed";
    transcript.appendChild(entry);
}

// Calls one method and writes it, its result and the last result code.
function demoCall(method, args, check) {
    var plugin = demoPlugin(), result, failed = false, shown;
    try {
        result = plugin[method].apply(plugin, args);
        shown = demoShow(result);
        failed = check ? !check(result) : false;
    } catch (e) {
        shown = "threw " + e;
        failed = true;
    }
    if (failed) demoFailures++;
    var code = method === "getLastError" ? "" : "   [getLastError " + plugin.getLastError() + "]";
    demoLog(method + "(" + args.map(demoShow).join(", ") + ") -> " + shown + code, failed);
    return result;
}

function demoArguments(kinds, inputs) {
    return kinds.map(function (kind, i) {
        return kind === "integer" ? parseInt(inputs[i].value, 10) : inputs[i].value;
    });
}

function demoAddRow(table, entry) {
    var row = table.insertRow(), inputs = [];
    row.insertCell().textContent = entry[0];
    row.cells[0].className = "name";
    var argumentCell = row.insertCell();
    entry[1].forEach(function (kind, i) {
        var input = document.createElement("input");
        input.value = entry[2][i];
        argumentCell.appendChild(input);
        inputs.push(input);
    });
    var button = document.createElement("button");
    button.textContent = "call";
    button.onclick = function () { demoCall(entry[0], demoArguments(entry[1], inputs), null); };
    row.insertCell().appendChild(button);
}

function demoTour() {
    DEMO_TOUR.forEach(function (step) { demoCall(step[0], step[1], step[2]); });
    demoLog(demoFailures ? demoFailures + " unexpected results" : "every result as expected",
            demoFailures > 0);
}

function demoTranscript() {
    return demoLines.join("\n");
}

window.addEventListener("load", function () {
    var table = document.getElementById("method-table");
    DEMO_METHODS.forEach(function (entry) { demoAddRow(table, entry); });
    if (window.location.hash !== "#tour") return;
    setTimeout(function () {
        try {
            demoTour();
        } catch (e) {
            demoFailures++;
            demoLog("the tour stopped: " + e, true);
        }
        window.demoDone = true;
    }, 0);
});
