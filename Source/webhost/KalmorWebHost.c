/* kalmor-webhost: the plug-in window's web view, in a process of its own.

   The plug-in never loads GTK: it starts this program with two pipes and embeds the window
   it reports over XEmbed. The protocol is one JSON object per line in each direction.

   From the editor (stdin):
     {"cmd":"load","url":"file:///..."}   show the page copy; the only page allowed from then on
     {"cmd":"showMissing"}                show the built-in "Kalmor UI missing" page
     {"cmd":"eval","script":"..."}        run a script in the page, no result
   To the editor (stdout):
     {"type":"window","id":N}             the GtkPlug's X11 window id, once at start
     {"type":"loaded","url":"..."}        a page finished loading
     {"type":"loadFailed","url":"..."}    a page failed to load
     {"type":"refused","url":"..."}       a navigation or new window was refused
     {"type":"event","json":"..."}        what the page passed to window.__JUCE__.backend.emitEvent,
                                          as the JSON text {"id":..,"payload":..} inside a string
     {"type":"error","message":"..."}     start-up failed; the program then exits

   Whatever page the view shows can drive the plug-in through the bridge, so the view may
   only show the page the editor named (or the missing-page text): every other navigation and
   every new window is refused. The program ends when its stdin ends (the editor closed its
   pipe, or died) and when its parent dies (PR_SET_PDEATHSIG).

   Everything runs on GTK's main thread. */

#define _GNU_SOURCE

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

/* A page message longer than this is dropped: the editor's reader refuses longer lines too. */
#define KALMOR_MAX_EVENT_BYTES (16 * 1024 * 1024)

static const char* const bridgeScript =
    "(function () {"
    "  var post = window.webkit.messageHandlers.kalmor;"
    "  var backend = {"
    "    emitEvent: function (id, payload) {"
    "      post.postMessage (JSON.stringify ({ id: String (id), payload: payload === undefined ? null : payload }));"
    "    }"
    "  };"
    "  Object.defineProperty (window, '__JUCE__', { value: Object.freeze ({ backend: Object.freeze (backend) }), writable: false, configurable: false });"
    "}) ();";

static const char* const contextMenuScript =
    "document.addEventListener('contextmenu', function(e) { e.preventDefault(); }, true);";

static const char* const missingPageHtml =
    "<html><body style='background:#080808;color:#f0ece8'>Kalmor UI missing</body></html>";

static int protocolOut = -1;
static WebKitWebView* webView = NULL;

/* The page the view may show: a local file path, or the missing page (about:blank). */
static char* allowedFile = NULL;
static gboolean missingPageAllowed = FALSE;

/* -------------------------------------------------------------------------------------- */

static void writeAll (const char* data, size_t length)
{
    while (length > 0)
    {
        const ssize_t written = write (protocolOut, data, length);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            /* The editor is gone: nothing left to serve. */
            _exit (0);
        }

        data += written;
        length -= (size_t) written;
    }
}

/* Appends text as a JSON string literal (quotes included). */
static void appendJsonString (GString* out, const char* text)
{
    g_string_append_c (out, '"');

    for (const unsigned char* p = (const unsigned char*) text; *p != 0; ++p)
    {
        switch (*p)
        {
            case '"':
                g_string_append (out, "\\\"");
                break;
            case '\\':
                g_string_append (out, "\\\\");
                break;
            case '\n':
                g_string_append (out, "\\n");
                break;
            case '\r':
                g_string_append (out, "\\r");
                break;
            case '\t':
                g_string_append (out, "\\t");
                break;
            default:
                if (*p < 0x20 || *p == 0x7f)
                    g_string_append_printf (out, "\\u%04x", (unsigned int) *p);
                else
                    g_string_append_c (out, (gchar) *p);
        }
    }

    g_string_append_c (out, '"');
}

static void sendMessage (const char* type, const char* key, const char* value)
{
    GString* line = g_string_new ("{\"type\":");
    appendJsonString (line, type);

    if (key != NULL)
    {
        g_string_append_c (line, ',');
        appendJsonString (line, key);
        g_string_append_c (line, ':');
        appendJsonString (line, value != NULL ? value : "");
    }

    g_string_append (line, "}\n");
    writeAll (line->str, line->len);
    g_string_free (line, TRUE);
}

/* -------------------------------------------------------------------------------------- */
/* The navigation lock. */

/* The local path of a file URI without its fragment, or NULL. */
static char* localPathOf (const char* uri)
{
    if (uri == NULL || g_ascii_strncasecmp (uri, "file:", 5) != 0)
        return NULL;

    char* withoutFragment = g_strdup (uri);
    char* hash = strchr (withoutFragment, '#');

    if (hash != NULL)
        *hash = 0;

    char* path = g_filename_from_uri (withoutFragment, NULL, NULL);
    g_free (withoutFragment);
    return path;
}

static gboolean isAllowedPage (const char* uri)
{
    if (uri == NULL)
        return FALSE;

    if (missingPageAllowed)
        return strcmp (uri, "about:blank") == 0;

    if (allowedFile == NULL)
        return FALSE;

    char* path = localPathOf (uri);
    const gboolean allowed = path != NULL && strcmp (path, allowedFile) == 0;
    g_free (path);
    return allowed;
}

static gboolean onDecidePolicy (WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer unused)
{
    (void) view;
    (void) unused;

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;

    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request (action);
    const char* uri = webkit_uri_request_get_uri (request);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isAllowedPage (uri))
    {
        webkit_policy_decision_use (decision);
        return TRUE;
    }

    webkit_policy_decision_ignore (decision);
    sendMessage ("refused", "url", uri);
    return TRUE;
}

static GtkWidget* onCreate (WebKitWebView* view, WebKitNavigationAction* action, gpointer unused)
{
    (void) view;
    (void) unused;
    sendMessage ("refused", "url", webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)));
    return NULL;
}

static gboolean onPermissionRequest (WebKitWebView* view, WebKitPermissionRequest* request, gpointer unused)
{
    (void) view;
    (void) unused;
    webkit_permission_request_deny (request);
    return TRUE;
}

static gboolean onContextMenu (WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit, gpointer unused)
{
    (void) view;
    (void) menu;
    (void) event;
    (void) hit;
    (void) unused;
    return TRUE;
}

static void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer unused)
{
    (void) unused;

    if (event == WEBKIT_LOAD_FINISHED)
        sendMessage ("loaded", "url", webkit_web_view_get_uri (view));
}

static gboolean onLoadFailed (WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer unused)
{
    (void) view;
    (void) event;
    (void) error;
    (void) unused;
    sendMessage ("loadFailed", "url", uri);
    return FALSE;
}

static void onScriptMessage (WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer unused)
{
    (void) manager;
    (void) unused;

    JSCValue* value = webkit_javascript_result_get_js_value (result);

    if (value == NULL || ! jsc_value_is_string (value))
        return;

    char* text = jsc_value_to_string (value);

    if (text != NULL && strlen (text) <= KALMOR_MAX_EVENT_BYTES)
        sendMessage ("event", "json", text);

    g_free (text);
}

/* -------------------------------------------------------------------------------------- */
/* Commands from the editor. */

/* The editor's commands are flat objects whose values are all strings. This reads exactly
   that shape (a JavaScriptCore context in this process would disturb WebKit's own), and
   refuses anything else. */
typedef struct
{
    char* cmd;
    char* url;
    char* script;
} Command;

static void skipBlanks (const char** p)
{
    while (**p == ' ' || **p == '\t' || **p == '\r' || **p == '\n')
        ++*p;
}

static int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static int readHex4 (const char** p, gunichar* value)
{
    *value = 0;

    for (int i = 0; i < 4; ++i)
    {
        const int digit = hexDigit ((*p)[i]);

        if (digit < 0)
            return -1;

        *value = (*value << 4) | (gunichar) digit;
    }

    *p += 4;
    return 0;
}

/* Reads a JSON string literal at *p into a new UTF-8 string; NULL when malformed. */
static char* readString (const char** p)
{
    if (**p != '"')
        return NULL;

    ++*p;
    GString* out = g_string_new (NULL);

    for (;;)
    {
        const char c = **p;

        if (c == 0 || (unsigned char) c < 0x20)
            break;

        ++*p;

        if (c == '"')
            return g_string_free (out, FALSE);

        if (c != '\\')
        {
            g_string_append_c (out, c);
            continue;
        }

        const char escaped = **p;
        ++*p;
        gunichar code = 0;

        switch (escaped)
        {
            case '"':
            case '\\':
            case '/':
                g_string_append_c (out, escaped);
                continue;
            case 'b':
                g_string_append_c (out, '\b');
                continue;
            case 'f':
                g_string_append_c (out, '\f');
                continue;
            case 'n':
                g_string_append_c (out, '\n');
                continue;
            case 'r':
                g_string_append_c (out, '\r');
                continue;
            case 't':
                g_string_append_c (out, '\t');
                continue;
            case 'u':
                if (readHex4 (p, &code) != 0)
                    break;

                if (code >= 0xd800 && code < 0xdc00 && (*p)[0] == '\\' && (*p)[1] == 'u')
                {
                    const char* next = *p + 2;
                    gunichar low = 0;

                    if (readHex4 (&next, &low) == 0 && low >= 0xdc00 && low < 0xe000)
                    {
                        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                        *p = next;
                    }
                }

                if (code >= 0xd800 && code < 0xe000)
                    code = 0xfffd;

                g_string_append_unichar (out, code);
                continue;
            default:
                break;
        }

        break;
    }

    g_string_free (out, TRUE);
    return NULL;
}

static void freeCommand (Command* command)
{
    g_free (command->cmd);
    g_free (command->url);
    g_free (command->script);
}

static int parseCommand (const char* line, Command* command)
{
    memset (command, 0, sizeof *command);
    const char* p = line;
    skipBlanks (&p);

    if (*p != '{')
        return -1;

    ++p;
    skipBlanks (&p);

    if (*p == '}')
        return 0;

    for (;;)
    {
        char* key = readString (&p);
        skipBlanks (&p);

        if (key == NULL || *p != ':')
        {
            g_free (key);
            freeCommand (command);
            return -1;
        }

        ++p;
        skipBlanks (&p);
        char* value = readString (&p);

        if (value == NULL)
        {
            g_free (key);
            freeCommand (command);
            return -1;
        }

        char** slot = strcmp (key, "cmd") == 0 ? &command->cmd
                    : strcmp (key, "url") == 0 ? &command->url
                    : strcmp (key, "script") == 0 ? &command->script
                                                  : NULL;
        g_free (key);

        if (slot != NULL)
        {
            g_free (*slot);
            *slot = value;
        }
        else
        {
            g_free (value);
        }

        skipBlanks (&p);

        if (*p == ',')
        {
            ++p;
            skipBlanks (&p);
            continue;
        }

        if (*p == '}')
            return 0;

        freeCommand (command);
        return -1;
    }
}

static void handleCommand (const char* line)
{
    Command command;

    if (parseCommand (line, &command) != 0 || command.cmd == NULL)
        return;

    if (strcmp (command.cmd, "eval") == 0 && command.script != NULL)
    {
        webkit_web_view_evaluate_javascript (webView, command.script, -1, NULL, NULL, NULL, NULL, NULL);
    }
    else if (strcmp (command.cmd, "load") == 0)
    {
        char* path = localPathOf (command.url);

        if (path != NULL)
        {
            g_free (allowedFile);
            allowedFile = path;
            missingPageAllowed = FALSE;
            webkit_web_view_load_uri (webView, command.url);
        }
        else
        {
            sendMessage ("refused", "url", command.url);
        }
    }
    else if (strcmp (command.cmd, "showMissing") == 0)
    {
        g_free (allowedFile);
        allowedFile = NULL;
        missingPageAllowed = TRUE;
        webkit_web_view_load_html (webView, missingPageHtml, NULL);
    }

    freeCommand (&command);
}

static gboolean onCommandInput (GIOChannel* channel, GIOCondition condition, gpointer unused)
{
    (void) condition;
    (void) unused;

    for (;;)
    {
        gchar* line = NULL;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line (channel, &line, &length, NULL, NULL);

        if (status == G_IO_STATUS_NORMAL)
        {
            if (line != NULL)
                handleCommand (line);

            g_free (line);

            /* Keep GTK responsive: take further lines on the next turn. */
            if (g_io_channel_get_buffer_condition (channel) & G_IO_IN)
                continue;

            return TRUE;
        }

        g_free (line);

        if (status == G_IO_STATUS_AGAIN)
            return TRUE;

        /* End of input: the editor closed its end or is gone. */
        gtk_main_quit();
        return FALSE;
    }
}

/* -------------------------------------------------------------------------------------- */

/* Keeps the protocol's two pipes for ourselves and gives GTK, WebKit and their helper
   processes /dev/null and stderr instead, so nothing they print can break a line and
   nothing they inherit keeps the editor's pipes open after this process ends. */
static int takeProtocolPipes (int* commandIn)
{
    *commandIn = fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    protocolOut = fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);

    if (*commandIn < 0 || protocolOut < 0)
        return -1;

    const int devNull = open ("/dev/null", O_RDONLY | O_CLOEXEC);

    if (devNull < 0 || dup2 (devNull, STDIN_FILENO) < 0 || dup2 (STDERR_FILENO, STDOUT_FILENO) < 0)
        return -1;

    close (devNull);
    return 0;
}

int main (int argc, char** argv)
{
    /* A parent that dies ends us too; one that died before this line is caught below. */
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    signal (SIGPIPE, SIG_IGN);

    const char* dataFolder = NULL;
    long parentId = 0;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (strcmp (argv[i], "--data-folder") == 0)
            dataFolder = argv[i + 1];
        else if (strcmp (argv[i], "--parent") == 0)
            parentId = strtol (argv[i + 1], NULL, 10);
    }

    if (parentId > 0 && (long) getppid() != parentId)
        return 0;

    int commandIn = -1;

    if (takeProtocolPipes (&commandIn) != 0)
        return 1;

    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (NULL, NULL))
    {
        sendMessage ("error", "message", "no X11 display");
        return 1;
    }

    /* The page is dark throughout; what GTK draws for it itself (a select's list of options,
       which no style rule reaches) takes the dark variant of the theme rather than a light menu. */
    g_object_set (gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, NULL);

    WebKitWebsiteDataManager* dataManager = NULL;

    if (dataFolder != NULL && dataFolder[0] == '/')
    {
        char* cacheFolder = g_build_filename (dataFolder, "cache", NULL);
        dataManager = webkit_website_data_manager_new ("base-data-directory", dataFolder, "base-cache-directory", cacheFolder, NULL);
        g_free (cacheFolder);
    }
    else
    {
        /* No per-user folder: nothing the page stores survives this window. */
        dataManager = webkit_website_data_manager_new_ephemeral();
    }

    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager (dataManager);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler (content, "kalmor");
    g_signal_connect (content, "script-message-received::kalmor", G_CALLBACK (onScriptMessage), NULL);

    WebKitUserScript* bridge = webkit_user_script_new (bridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    WebKitUserScript* noMenu = webkit_user_script_new (contextMenuScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script (content, bridge);
    webkit_user_content_manager_add_script (content, noMenu);
    webkit_user_script_unref (bridge);
    webkit_user_script_unref (noMenu);

    WebKitSettings* settings = webkit_settings_new();
    /* Measured with the page's live Fragment on a virtual display (no GPU; GL through Mesa's
       software rasteriser): ALWAYS and ON_DEMAND cost the page's processes two to five times what
       NEVER does, and take more memory. The page keeps itself cheap to repaint in software. */
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls (settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls (settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, FALSE);

    webView = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                             "web-context",
                                             context,
                                             "user-content-manager",
                                             content,
                                             "settings",
                                             settings,
                                             NULL));

    GdkRGBA background = { 0.031, 0.031, 0.031, 1.0 };
    webkit_web_view_set_background_color (webView, &background);

    g_signal_connect (webView, "decide-policy", G_CALLBACK (onDecidePolicy), NULL);
    g_signal_connect (webView, "create", G_CALLBACK (onCreate), NULL);
    g_signal_connect (webView, "permission-request", G_CALLBACK (onPermissionRequest), NULL);
    g_signal_connect (webView, "context-menu", G_CALLBACK (onContextMenu), NULL);
    g_signal_connect (webView, "load-changed", G_CALLBACK (onLoadChanged), NULL);
    g_signal_connect (webView, "load-failed", G_CALLBACK (onLoadFailed), NULL);

    GtkWidget* plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (webView));
    g_signal_connect (plug, "destroy", G_CALLBACK (gtk_main_quit), NULL);
    gtk_widget_show_all (plug);

    GIOChannel* commands = g_io_channel_unix_new (commandIn);
    g_io_channel_set_encoding (commands, NULL, NULL);
    /* Only "\n" ends a command: left to detect line ends itself, GLib would also split at
       "\r", NUL and U+2029, which a script's text may carry. */
    g_io_channel_set_line_term (commands, "\n", 1);
    g_io_channel_set_flags (commands, G_IO_FLAG_NONBLOCK, NULL);
    g_io_channel_set_close_on_unref (commands, TRUE);
    g_io_add_watch (commands, G_IO_IN | G_IO_HUP | G_IO_ERR, onCommandInput, NULL);

    char windowLine[64];
    const int lineLength = snprintf (windowLine, sizeof windowLine, "{\"type\":\"window\",\"id\":%lu}\n", (unsigned long) gtk_plug_get_id (GTK_PLUG (plug)));
    writeAll (windowLine, (size_t) lineLength);

    gtk_main();

    /* Leave without tearing WebKit down: its helper processes end with their pipes. */
    _exit (0);
}
