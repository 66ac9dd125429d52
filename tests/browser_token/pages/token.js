// Runs one plan of plug-in calls (named by the page's query: plan.html?token), in
// order, and records each call's arguments,
// result, duration and the result code that follows it. The test script checks
// the signatures and certificates afterwards (the page cannot verify them), so the
// page only records. The calls that sign open the PIN dialog and wait for it.
var PLANS = {
    // A bank page signing with a USB token, no card in the machine.
    token: [
        ["setDeviceType", ["TOKEN"]],
        ["getDeviceType", []],
        ["getLocation", []],
        ["getCertificateBase64", [1]],
        ["getCertificateBase64", [0]],
        ["login", ["challenge=7F3A91C2E05B&time=20240311101500"]],
        ["makeSign", ["Příkaz k úhradě 1 250,00 Kč; nonstandard=&účet=19-2000145399/0800"]],
        ["getNonstandardChars", []],
        ["makeSignHash", ["MCEwCQYFKw4DAhoFAAQUSav2wTceqNaNnvwJOG4PTxpFyDo="]],
        ["addStrForSign", ["Dávka 1: Žluťoučký kůň; nonstandard="]],
        ["addStrForSign", ["batch 2: plain text, no field"]],
        ["addStrForSign", ["batch 3: nonstandard=&úrok=ß"]],
        ["signStored", []],
        ["getSignature", [0]],
        ["getSignature", [1]],
        ["getSignature", [2]],
        ["getNonstandardStored", [0]],
        ["getNonstandardStored", [1]],
        ["getNonstandardStored", [2]]
    ],
    // Card and token both present, both allowed: the card is used; the token is
    // reachable once it is the only kind allowed.
    both: [
        ["getDeviceType", []],
        ["getCertificateBase64", [0]],
        ["setDeviceType", ["TOKEN"]],
        ["getDeviceType", []],
        ["getCertificateBase64", [0]]
    ]
};

var rzResults = [];

function rzRecord(object, step) {
    var entry = {name: step[0], args: step[1]};
    entry.start = Date.now();
    try {
        entry.result = object[step[0]].apply(object, step[1]);
    } catch (e) {
        entry.threw = String(e);
    }
    entry.end = Date.now();
    if (entry.result === undefined) entry.result = null;
    entry.lastError = object.getLastError();
    rzResults.push(entry);
}

rzRunAfterLoad(function () {
    var object = document.getElementById("plugin");
    PLANS[location.search.substring(1)].forEach(function (step) { rzRecord(object, step); });
});
