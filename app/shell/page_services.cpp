/*
 * Answers requests from the embedded page: a service name is looked up in one table, and the
 * matching handler reads its JSON arguments, acts on the window, the updater or the preference
 * store, and answers through the reply. On success the reply's text is JSON, on failure a plain
 * message. Dialogs do not block: their handlers return and the reply is sent from a callback once
 * the user has chosen. Saving and dragging share the access list, which records an accepted save
 * path and is asked about dragged files and their icon. Arguments are web content, so missing or
 * wrongly typed members get defaults or a refusal.
 */
#include "app/shell/page_services.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "app/shell/app_config.hpp"
#include "app/shell/page_navigation.hpp"
#include "app/shell/save_and_drag_access.hpp"
#include "app/shell/url_schemes.hpp"
#include "embree_stage/bake_settings.hpp"

namespace quelt_shell {

using quelt_optimizer::Json;

namespace {

// The page's choices that outlive a run; the page may store these and
// nothing else. The web profile is off the record, so they live in the
// user's configuration folder instead. Most are on/off; the max error is a
// number the back end's bound keeps to, and the maps' places are names from
// fixed lists, so that a stored value always bakes.
constexpr const char* kPreferenceKeys[] = {"smoothNormals", "ground",      "live",         "compressExport",
                                           "compressDraco", "placeNodes",  "seamless",     "areaSamples",
                                           "classicModel",  "sixteenBit"};
// Kept apart from the flag keys because its value is a number with a range; is_max_error is
// applied both when it is stored and when it is read back.
constexpr const char* kMaxErrorKey = "maxError";

// Where AO goes, and the channel of each map beside it; the first name is
// what nothing stored, or anything else, stands for.
struct NamedChoice {
    // Serves both as the member name in the page's JSON and as the key in the preference file.
    const char* key;
    std::vector<std::string> names;
};
// The list is built on the first call and lives until the program ends, so the pointers that
// named_choice returns into it stay valid.
const std::vector<NamedChoice>& named_choices() {
    static const std::vector<NamedChoice> choices = {
        {"aoTarget", {"color", "red", "green", "blue", "alpha", "attribute", "none"}},
        {"thicknessChannel", {"off", "red", "green", "blue", "alpha"}},
        {"curvatureChannel", {"off", "red", "green", "blue", "alpha"}},
    };
    return choices;
}

// Null for a key that is not one of the named choices, which includes the flags and the max error.
const NamedChoice* named_choice(const std::string& key) {
    for (const NamedChoice& choice : named_choices()) {
        if (key == choice.key) return &choice;
    }
    return nullptr;
}

bool is_name_of(const NamedChoice& choice, const std::string& name) {
    return std::find(choice.names.begin(), choice.names.end(), name) != choice.names.end();
}

// The key is a std::string, so the comparison is of the text and not of pointers.
bool is_flag_key(const std::string& key) {
    return std::any_of(std::begin(kPreferenceKeys), std::end(kPreferenceKeys), [&](const char* k) { return key == k; });
}

// Whole numbers count as well as fractions, and both ends of the range are allowed. A NaN fails
// both comparisons and is refused, which matters for values read from an edited preference file.
bool is_max_error(const Json& value) {
    if (!value.is_number()) return false;
    const double number = value.get<double>();
    return number >= 0.0 && number <= quelt_optimizer::kMaxAdaptiveError;
}

// Reading and writing both go through here, so they agree on the file. Each caller gets its own
// object, which is gone when the handler ends.
std::unique_ptr<QSettings> preference_store() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "quelt-ao-baker", "preferences");
}

// Accepts any JSON value as args: a non-object, an absent key and a member that is not a string
// all give the fallback. Callers therefore cannot tell an empty string from a missing one unless
// they pass a fallback.
QString text_member(const Json& args, const char* key, const QString& fallback = {}) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return fallback;
    return QString::fromStdString(it->get<std::string>());
}

// The strings of an array member; anything else in it is passed over.
QStringList text_items(const Json& args, const char* key) {
    QStringList items;
    // The lookup may come before the is_object test, because find on a value that is not an object
    // returns end() instead of throwing.
    if (auto list = args.find(key); args.is_object() && list != args.end() && list->is_array()) {
        for (const Json& item : *list) {
            if (item.is_string()) items << QString::fromStdString(item.get<std::string>());
        }
    }
    return items;
}

// Replies must be JSON, so a string is quoted and escaped here: the path /tmp/a"b becomes
// "/tmp/a\"b", with its outer quotes.
QString json_text(const QString& s) { return QString::fromStdString(Json(s.toStdString()).dump()); }

// Any other kind, including the empty string of a missing member, shows no icon.
QMessageBox::Icon icon_for(const QString& kind) {
    if (kind == "info") return QMessageBox::Information;
    if (kind == "warning") return QMessageBox::Warning;
    if (kind == "error") return QMessageBox::Critical;
    return QMessageBox::NoIcon;
}

// A message box of the page's title, text and kind, gone when closed.
QMessageBox* page_message_box(QWidget& window, const Json& args) {
    auto* box = new QMessageBox(&window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(text_member(args, "title", config::kProductName));
    // By default Qt guesses whether a text is rich text; plain text shows any markup from the page
    // literally.
    box->setTextFormat(Qt::PlainText);
    box->setText(text_member(args, "text"));
    box->setIcon(icon_for(text_member(args, "kind")));
    return box;
}

// The save dialog's name filters, "Name (*.a *.b)", from the page's
// [{name, extensions}]; the first extension is the default suffix.
void apply_filters(QFileDialog& dialog, const Json& args) {
    QStringList filters;
    QString default_suffix;
    if (auto f = args.find("filters"); args.is_object() && f != args.end() && f->is_array()) {
        for (const Json& filter : *f) {
            QStringList patterns;
            if (auto ext = filter.find("extensions"); filter.is_object() && ext != filter.end() && ext->is_array()) {
                for (const Json& e : *ext) {
                    if (!e.is_string()) continue;
                    const QString suffix = QString::fromStdString(e.get<std::string>());
                    // Only the first non-empty extension over all filters is kept. With "glb" and
                    // "gltf" under the name "Models", the filter is "Models (*.glb *.gltf)" and
                    // the suffix "glb".
                    if (default_suffix.isEmpty()) default_suffix = suffix;
                    patterns << "*." + suffix;
                }
            }
            // Both values go into one arg call, so a "%2" inside the page's name is not taken for
            // a placeholder.
            filters << QString("%1 (%2)").arg(text_member(filter, "name", "Files"), patterns.join(' '));
        }
    }
    // With no filters given, the dialog keeps its own default instead of an empty list.
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!default_suffix.isEmpty()) dialog.setDefaultSuffix(default_suffix);
}

}  // namespace

PageServices::PageServices(QWidget& window, quelt_app::FileAccessList& access, Updater& updater)
    : window_(window), access_(access), updater_(updater) {}

// Names must match exactly, case included. To add a service, write its handler and add its row to
// this table; the first matching row wins.
void PageServices::request(const QString& service, const Json& args, Reply reply) {
    using Handler = void (PageServices::*)(const Json&, Reply);
    static const std::pair<const char*, Handler> kServices[] = {
        {"message", &PageServices::message},
        {"ask", &PageServices::ask},
        {"save", &PageServices::save},
        {"startDrag", &PageServices::start_drag},
        {"checkUpdate", &PageServices::check_update},
        {"downloadAndInstall", &PageServices::download_and_install},
        {"relaunch", &PageServices::relaunch},
        {"setTitle", &PageServices::set_title},
        {"openUrl", &PageServices::open_url},
        {"studioUrl", &PageServices::studio_url},
        {"preferences", &PageServices::preferences},
        {"setPreference", &PageServices::set_preference},
        {"fileStatus", &PageServices::file_status},
    };
    for (const auto& [name, handler] : kServices) {
        // Moving the reply is fine inside the loop because this branch returns; without a match it
        // is still intact for the refusal below.
        if (service == name) return (this->*handler)(args, std::move(reply));
    }
    reply(false, "Unknown shell service: " + service);
}

void PageServices::message(const Json& args, Reply reply) {
    QMessageBox* box = page_message_box(window_, args);
    box->setStandardButtons(QMessageBox::Ok);
    // The window is the connection's context, so the callback cannot run after the window is gone.
    // The reply is the same however the box is closed.
    QObject::connect(box, &QMessageBox::finished, &window_, [reply] { reply(true, "null"); });
    box->open();
}

void PageServices::ask(const Json& args, Reply reply) {
    QMessageBox* box = page_message_box(window_, args);
    QPushButton* yes = box->addButton(text_member(args, "okLabel", "Yes"), QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(text_member(args, "cancelLabel", "No"), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    // Escape and closing the box count as the second button, so dismissing the question answers
    // false.
    box->setEscapeButton(no);
    QObject::connect(box, &QMessageBox::finished, &window_, [box, yes, reply] {
        reply(true, box->clickedButton() == yes ? "true" : "false");
    });
    box->open();
}

void PageServices::save(const Json& args, Reply reply) {
    auto* dialog = new QFileDialog(&window_, text_member(args, "title"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    apply_filters(*dialog, args);
    const QString default_path = text_member(args, "defaultPath");
    if (!default_path.isEmpty()) {
        // An absolute default such as /home/u/out/a.glb opens the folder /home/u/out with a.glb
        // filled in. Of a relative path only the file name is used, and the dialog's own folder
        // stays.
        const QFileInfo info(default_path);
        if (info.isAbsolute()) dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
    }
    QObject::connect(dialog, &QFileDialog::finished, &window_, [&access = access_, dialog, reply](int result) {
        // This call also grants the write access, so it must come before the reply: the page may
        // start exporting to the path as soon as it has the answer. A dismissed dialog grants
        // nothing and answers null.
        const std::optional<QString> chosen = accept_save_choice(access, *dialog, result);
        if (!chosen) return reply(true, "null");
        reply(true, json_text(QDir::toNativeSeparators(*chosen)));
    });
    dialog->open();
}

void PageServices::start_drag(const Json& args, Reply reply) {
    const QStringList paths = text_items(args, "items");
    // One path that may not be read refuses the whole drag. An empty list passes this test, hence
    // the separate one after it.
    if (const auto refusal = drag_out_refusal(access_, paths)) return reply(false, *refusal);
    if (paths.isEmpty()) return reply(false, "Nothing to drag");
    const QString icon_path = text_member(args, "icon");
    // Must precede the loading of the pixmap below, which opens the file.
    if (const auto refusal = drag_icon_refusal(access_, icon_path)) return reply(false, *refusal);
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    const QPixmap icon(icon_path);
    // The drag runs its own event loop; let the bridge call return first.
    QTimer::singleShot(0, &window_, [source = drag_source_, urls, icon, reply] {
        auto* drag = new QDrag(source);
        auto* mime = new QMimeData;
        mime->setUrls(urls);
        drag->setMimeData(mime);
        if (!icon.isNull()) {
            // A missing or unreadable icon leaves the drag with its default look. Otherwise the
            // picture is centred on the pointer: one of 64 by 48 is held at (32, 24).
            drag->setPixmap(icon);
            drag->setHotSpot(QPoint(icon.width() / 2, icon.height() / 2));
        }
        // Blocks until the drag ends, and its result is not used: the page gets the same answer
        // for a drop and for a cancelled drag. Only copying is offered, so a target is not invited
        // to move the file away.
        drag->exec(Qt::CopyAction);
        reply(true, "null");
    });
}

void PageServices::check_update(const Json&, Reply reply) {
    updater_.check([reply, current = updater_.settings().current_version](const Updater::CheckResult& r) {
        if (!r.error.isEmpty()) return reply(false, r.error);
        // Null tells the page that there is no release to offer, as distinct from a failed check.
        if (!r.release) return reply(true, "null");
        Json release = {{"version", r.release->version},
                        {"currentVersion", current.toStdString()},
                        {"notes", r.release->notes},
                        {"date", r.release->date}};
        // A program the updater may not replace: the page only tells the
        // user where the new version is.
        if (!r.installable) {
            // Both members are present only in this case; otherwise the page finds neither.
            release["installable"] = false;
            release["downloadUrl"] = QString("https://%1/").arg(config::kWebsiteDomain).toStdString();
        }
        // The strict default of dump throws on invalid UTF-8; here bad bytes in the release texts
        // are replaced instead.
        reply(true, QString::fromStdString(release.dump(-1, ' ', false, Json::error_handler_t::replace)));
    });
}

void PageServices::download_and_install(const Json&, Reply reply) {
    updater_.download_and_install([reply](const QString& error) {
        if (!error.isEmpty()) return reply(false, error);
        reply(true, "null");
    });
}

void PageServices::relaunch(const Json&, Reply reply) {
    // The new version opens what this one was started with; "--" first, so
    // that no name can pass for an option, whatever the version reads.
    if (!relaunch_program(updater_.settings().install_target, QStringList{"--"} + opened_at_start_)) {
        // A failed start leaves this program running, as the quit is scheduled only further down.
        return reply(false, "Could not start " + updater_.settings().install_target);
    }
    reply(true, "null");
    // Quitting waits for the next turn of the event loop, so that the handler can return after its
    // reply first.
    QTimer::singleShot(0, qApp, &QApplication::quit);
}

void PageServices::set_title(const Json& args, Reply reply) {
    window_.setWindowTitle(text_member(args, "title"));
    reply(true, "null");
}

void PageServices::open_url(const Json& args, Reply reply) {
    const QUrl url(text_member(args, "url"));
    if (!opens_in_browser(url)) return reply(false, "Only web and mail links can be opened");
    QDesktopServices::openUrl(url);
    reply(true, "null");
}

void PageServices::studio_url(const Json&, Reply reply) {
    reply(true, QString::fromStdString(Json(config::kStudioUrl).dump()));
}

void PageServices::preferences(const Json&, Reply reply) {
    auto store = preference_store();
    Json values = Json::object();
    // The store gives text back from the file; toBool takes an empty text, "0" and "false" as
    // false and other text as true.
    for (const char* key : kPreferenceKeys) values[key] = store->value(key, false).toBool();
    // A hand-edited file may hold anything: what is no max error is none.
    bool number = false;
    const double max_error = store->value(kMaxErrorKey, 0.0).toDouble(&number);
    values[kMaxErrorKey] = number && is_max_error(Json(max_error)) ? max_error : 0.0;
    for (const NamedChoice& choice : named_choices()) {
        const std::string name = store->value(choice.key).toString().toStdString();
        // The list's first name is the default, so reordering the names in named_choices changes
        // what an empty store means.
        values[choice.key] = is_name_of(choice, name) ? name : choice.names.front();
    }
    reply(true, QString::fromStdString(values.dump()));
}

// A value is stored only if its key is known and it has that key's type and range; anything else
// is refused before the store is opened.
void PageServices::set_preference(const Json& args, Reply reply) {
    const std::string key = text_member(args, "key").toStdString();
    auto value = args.find("value");
    const bool given = args.is_object() && value != args.end();
    const bool flag = given && is_flag_key(key) && value->is_boolean();
    const bool max_error = given && key == kMaxErrorKey && is_max_error(*value);
    const NamedChoice* choice = named_choice(key);
    const bool name = given && choice != nullptr && value->is_string() && is_name_of(*choice, value->get<std::string>());
    if (!flag && !max_error && !name) {
        return reply(false, "Unknown preference: " + QString::fromStdString(key));
    }
    auto store = preference_store();
    // The keys of the three groups do not overlap, so exactly one test holds here, and the last
    // branch is the max error.
    const QVariant kept = flag   ? QVariant(value->get<bool>())
                          : name ? QVariant(QString::fromStdString(value->get<std::string>()))
                                 : QVariant(value->get<double>());
    store->setValue(QString::fromStdString(key), kept);
    // setValue alone may only change memory; sync writes the file now, so that the status tested
    // next covers the write.
    store->sync();
    if (store->status() != QSettings::NoError) return reply(false, "The preference could not be saved");
    reply(true, "null");
}

void PageServices::file_status(const Json& args, Reply reply) {
    // The status is sent as a bare JSON number, without quotes.
    reply(true, QString::number(local_file_status(access_, QUrl(text_member(args, "url")))));
}

}  // namespace quelt_shell
