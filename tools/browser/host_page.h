// The web page of browser_host: plug-ins on, and the page's alert, confirm,
// prompt and console lines printed instead of shown, so that no dialog of the
// browser's own can stop a run under Xvfb.
#pragma once

#include <QString>
#include <QWebPage>

class QWebFrame;

class HostPage : public QWebPage {
public:
    explicit HostPage(QObject* parent);

protected:
    void javaScriptAlert(QWebFrame* frame, const QString& message) override;
    bool javaScriptConfirm(QWebFrame* frame, const QString& message) override;
    bool javaScriptPrompt(QWebFrame* frame, const QString& message, const QString& defaultValue,
                          QString* result) override;
    void javaScriptConsoleMessage(const QString& message, int lineNumber,
                                  const QString& sourceID) override;
};

// What a JavaScript snippet gave: its value as text, or the exception's text.
struct ScriptOutcome {
    bool threw;
    QString text;
};

// Runs `source` in the frame's global scope; an exception is caught and reported,
// never left to the page.
ScriptOutcome evaluateScript(QWebFrame* frame, const QString& source);

// Writes one line to stderr, prefixed with the host's name.
void reportLine(const QString& line);
