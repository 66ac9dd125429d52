/*
 * Sets up browser_host's QWebPage and turns the page's dialogs and console lines into stderr lines
 * through reportLine. It also runs JavaScript snippets for the host, so that an exception comes
 * back as text.
 */
#include "tools/browser/host_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariantList>
#include <QWebFrame>
#include <QWebSettings>
#include <cstdio>

void reportLine(const QString& line) {
    std::fprintf(stderr, "browser_host: %s\n", line.toUtf8().constData());
    // Flushed at once, so that a line survives the _exit taken when the time limit is reached.
    std::fflush(stderr);
}

HostPage::HostPage(QObject* parent) : QWebPage(parent) {
    settings()->setAttribute(QWebSettings::PluginsEnabled, true);
    settings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    // Lets a page loaded from a file reach other file URLs.
    settings()->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, true);
}

void HostPage::javaScriptAlert(QWebFrame*, const QString& message) {
    reportLine("alert: " + message);
}

bool HostPage::javaScriptConfirm(QWebFrame*, const QString& message) {
    reportLine("confirm (answered no): " + message);
    // The page's script sees false, as if the user had declined.
    return false;
}

bool HostPage::javaScriptPrompt(QWebFrame*, const QString& message, const QString&, QString*) {
    reportLine("prompt (cancelled): " + message);
    return false;
}

void HostPage::javaScriptConsoleMessage(const QString& message, int lineNumber,
                                        const QString& sourceID) {
    reportLine(QString("console: %1 (%2:%3)").arg(message, sourceID).arg(lineNumber));
}

ScriptOutcome evaluateScript(QWebFrame* frame, const QString& source) {
    // The source travels as a JSON string literal, so any text is safe to pass;
    // the indirect eval runs it in global scope, like a <script> of the page.
    const QString literal =
        QString::fromUtf8(QJsonDocument(QJsonArray{source}).toJson(QJsonDocument::Compact));
    // For the source 1+1 the literal is ["1+1"], hence the [0], and the wrapper returns ['ok',
    // '2'].
    const QString wrapper = QString(
                                "(function () {"
                                "  try { var v = (0, eval)(%1[0]); return ['ok', String(v)]; }"
                                "  catch (e) { return ['throw', String(e)]; }"
                                "})()")
                                .arg(literal);
    const QVariantList answer = frame->evaluateJavaScript(wrapper).toList();
    // Anything but a two-element array is reported as a throw with this fixed text.
    if (answer.size() != 2) return {true, "no answer from the script engine"};
    // threw is set whenever the tag is not ok; the text is the value, or the exception as String
    // renders it.
    return {answer[0].toString() != "ok", answer[1].toString()};
}
