// The demo bank page: one row per script method, a transcript of every call, and
// a tour that runs by itself when the page's address carries its calls (no display).

// [method, argument kinds, default arguments]: "text" or "integer" per argument.
var DEMO_METHODS = [
    ["getVersion", [], []],
    ["showVersion", [], []],
    ["setDeviceType", ["text"], ["CARD"]],
    ["getDeviceType", [], []],
    ["getLastError", [], []],
    ["getLocation", [], []],
    ["getCertificateBase64", ["integer"], ["1"]],
    ["login", ["text"], ["challenge-20240101"]],
    ["makeSign", ["text"], ["Platba: Žluťoučký kůň, amount=10&nonstandard=&id=7"]],
    ["makeSignHash", ["text"], ["qUqP5cyxm6YcTAhz05Hph5gvu9M="]],
    ["addStrForSign", ["text"], ["Příkaz 1: amount=1&nonstandard=&id=1"]],
    ["signStored", [], []],
    ["signStoredHash", [], []],
    ["getSignature", ["integer"], ["0"]],
    ["getNonstandardChars", [], []],
    ["getNonstandardStored", ["integer"], ["0"]],
    ["setParam", ["text", "text"], ["ENTER_PIN", "Please enter your PIN"]],
    ["changePin", [], []],
    ["clear", [], []],
];

// Every result also goes to the console as one line "rz-result {JSON record}", so that the
// program that opened the page (tour.py) can verify each signature as it comes.
var DEMO_CONSOLE_MARK = "rz-result ";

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
    var transcript = document.getElementById("transcript");
    var entry = document.createElement("div");
    entry.textContent = line;
    if (failed) entry.className = "failed";
    transcript.appendChild(entry);
}

// Writes one call record (steps.js) into the transcript and onto the console.
function demoRecord(record) {
    var shown = record.type === "exception" ? "threw " + record.value : demoShow(record.value);
    demoLog(record.method + "(" + record.args.map(demoShow).join(", ") + ") -> " + shown +
            "   (" + record.ms + " ms)", record.type === "exception");
    console.log(DEMO_CONSOLE_MARK + JSON.stringify(record));
}

function demoCall(method, args) {
    demoRecord(rzRunStep(demoPlugin(), method, args));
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
    button.onclick = function () { demoCall(entry[0], demoArguments(entry[1], inputs)); };
    row.insertCell().appendChild(button);
}

window.addEventListener("load", function () {
    var table = document.getElementById("method-table");
    DEMO_METHODS.forEach(function (entry) { demoAddRow(table, entry); });
    // The tour (no display): the calls come in the address, see steps.js.
    var steps = rzStepsFromAddress();
    if (steps) setTimeout(function () { rzRunSteps(demoPlugin(), steps, demoRecord); }, 0);
});
