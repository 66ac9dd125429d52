// browser_host: a small QtWebKit browser that loads NPAPI plug-ins, opens one page
// and optionally reports on it.
//
//   browser_host [options] PAGE        (PAGE: a file path or a URL)
//
//   --plugin-file FILE the only plug-in the browser may see: FILE is linked into a
//                      private folder named by QTWEBKIT_PLUGIN_PATH, and HOME is moved
//                      there so that no copy in ~/.mozilla/plugins is picked instead
//   --wait EXPR        after loading, wait until the JavaScript EXPR is true
//   --eval EXPR        print EXPR's value on stdout (the exception's text when it
//                      throws), one line per option, in order
//   --screenshot FILE  then write the window's page as PNG
//   --size WxH         size of the page area (default 800x600)
//   --timeout SECONDS  hard limit for the whole run, 0 for none (default 60)
//   --keep-open        stay open after the report until the window is closed
//
// Exit status: 0 done; 1 the page did not load, an --eval threw or the screenshot
// failed; 2 bad usage; 3 the time limit was reached.
//
// A plug-in call that opens a modal dialog keeps the page's script waiting inside
// the call; the dialog's loop also runs this program's events, so --wait keeps
// polling and other programs (xdotool) can answer the dialog meanwhile.
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebFrame>
#include <QWebView>
#include <csignal>
#include <cstdio>
#include <memory>

#include "tools/browser/host_page.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kPollMilliseconds = 100;

struct Options {
    QString page;
    QString plugin;
    QString waitExpression;
    QStringList evaluations;
    QString screenshot;
    QSize size{800, 600};
    int timeoutSeconds = 60;
    bool keepOpen = false;
};

void onAlarm(int) {
    static const char message[] = "browser_host: time limit reached\n";
    ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    (void)written;
    _exit(kExitTimeout);
}

// A hung plug-in call never returns to the event loop, so the limit is a signal.
void armTimeLimit(int seconds) {
    if (seconds <= 0) return;
    std::signal(SIGALRM, onAlarm);
    alarm(static_cast<unsigned>(seconds));
}

bool parseSize(const QString& text, QSize* size) {
    const QStringList parts = text.split('x');
    bool widthOk = false;
    bool heightOk = false;
    if (parts.size() != 2) return false;
    *size = QSize(parts[0].toInt(&widthOk), parts[1].toInt(&heightOk));
    return widthOk && heightOk && size->width() > 0 && size->height() > 0;
}

bool parseOptions(const QStringList& arguments, Options* options) {
    QCommandLineParser parser;
    parser.setApplicationDescription("QtWebKit host for NPAPI plug-in tests");
    parser.addHelpOption();
    parser.addPositionalArgument("page", "file path or URL of the page");
    parser.addOptions({
        {"plugin-file", "the only plug-in the browser may see", "file"},
        {"wait", "wait until this JavaScript expression is true", "expression"},
        {"eval", "print the value of this JavaScript expression", "expression"},
        {"screenshot", "write the page as PNG", "file"},
        {"size", "page area, WIDTHxHEIGHT", "size", "800x600"},
        {"timeout", "hard time limit in seconds, 0 for none", "seconds", "60"},
        {"keep-open", "stay open until the window is closed"},
    });
    parser.process(arguments);
    if (parser.positionalArguments().size() != 1) return false;
    bool timeoutOk = false;
    options->page = parser.positionalArguments().first();
    options->plugin = parser.value("plugin-file");
    options->waitExpression = parser.value("wait");
    options->evaluations = parser.values("eval");
    options->screenshot = parser.value("screenshot");
    options->timeoutSeconds = parser.value("timeout").toInt(&timeoutOk);
    options->keepOpen = parser.isSet("keep-open");
    return timeoutOk && parseSize(parser.value("size"), &options->size);
}

// QtWebKit also scans ~/.mozilla/plugins; an installed copy there could be loaded
// instead of the one under test, so HOME moves to the private folder as well.
bool exposeOnlyPlugin(const QString& plugin, const QTemporaryDir& folder) {
    const QFileInfo file(plugin);
    if (!file.exists()) {
        reportLine("no plug-in at " + plugin);
        return false;
    }
    if (!QFile::link(file.absoluteFilePath(), folder.filePath(file.fileName()))) return false;
    const QByteArray home = qgetenv("HOME");
    if (qEnvironmentVariableIsEmpty("XAUTHORITY") && !home.isEmpty())
        qputenv("XAUTHORITY", home + "/.Xauthority");
    qputenv("QTWEBKIT_PLUGIN_PATH", QFile::encodeName(folder.path()));
    qputenv("HOME", QFile::encodeName(folder.path()));
    return true;
}

QUrl pageUrl(const QString& page) {
    if (QFileInfo::exists(page)) return QUrl::fromLocalFile(QFileInfo(page).absoluteFilePath());
    return QUrl::fromUserInput(page);
}

class Run {
public:
    Run(const Options& options, QWebView* view) : options_(options), view_(view) {}

    void start() {
        QObject::connect(view_, &QWebView::loadFinished, [this](bool ok) { onLoaded(ok); });
        QObject::connect(&poll_, &QTimer::timeout, [this] { checkWait(); });
        view_->load(pageUrl(options_.page));
    }

private:
    void onLoaded(bool ok) {
        if (loaded_) return;
        loaded_ = true;
        if (!ok) {
            reportLine("the page did not load: " + options_.page);
            return finish(kExitFailed);
        }
        if (options_.waitExpression.isEmpty()) return report();
        poll_.start(kPollMilliseconds);
    }

    void checkWait() {
        const ScriptOutcome outcome = evaluateScript(frame(), options_.waitExpression);
        if (outcome.threw || outcome.text != "true") return;
        poll_.stop();
        report();
    }

    void report() {
        int status = kExitDone;
        for (const QString& expression : options_.evaluations) {
            const ScriptOutcome outcome = evaluateScript(frame(), expression);
            if (outcome.threw) {
                reportLine(QString("%1 threw %2").arg(expression, outcome.text));
                status = kExitFailed;
            }
            std::printf("%s\n", outcome.text.toUtf8().constData());
        }
        std::fflush(stdout);
        if (!options_.screenshot.isEmpty() && !saveScreenshot()) status = kExitFailed;
        finish(status);
    }

    bool saveScreenshot() {
        QImage image(view_->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        frame()->render(&painter);
        painter.end();
        if (image.save(options_.screenshot, "PNG")) return true;
        reportLine("cannot write " + options_.screenshot);
        return false;
    }

    void finish(int status) {
        if (options_.keepOpen && status == kExitDone) return;
        QApplication::exit(status);
    }

    QWebFrame* frame() const { return view_->page()->mainFrame(); }

    const Options& options_;
    QWebView* view_;
    QTimer poll_;
    bool loaded_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Options options;
    if (!parseOptions(QApplication::arguments(), &options)) {
        reportLine(
            "usage: browser_host [--plugin-file FILE] [--wait EXPR] [--eval EXPR]... "
            "[--screenshot FILE] [--size WxH] [--timeout SECONDS] [--keep-open] PAGE");
        return kExitUsage;
    }
    armTimeLimit(options.timeoutSeconds);
    QTemporaryDir pluginFolder;
    if (!options.plugin.isEmpty() && !exposeOnlyPlugin(options.plugin, pluginFolder))
        return kExitFailed;

    QWebView view;
    view.setPage(new HostPage(&view));
    view.resize(options.size);
    view.setWindowTitle("rarazir2 browser host");
    view.show();
    Run run(options, &view);
    run.start();
    return application.exec();
}
