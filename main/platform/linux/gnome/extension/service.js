// The bridge's window of the shell: what a Wayland client cannot ask of
// GNOME's compositor for itself. Over D-Bus (org.bridge.Shell1 at
// /org/bridge/Shell on the session bus) it tells the windows with their
// processes and rectangles, the pointer and the user's keyboard layouts,
// brings a window to the front, types and clicks through virtual devices of
// the shell's own seat, and reads and writes the clipboard.
//
// The interface is versioned by its name: a change that a bridge of the
// previous version would misread gets a new name beside the old one. Every
// call is answered only to a caller of the shell's own user: the session bus
// may let other users in.
//
// This is the extension's body, the same for every shell version: `assemble`
// puts it into the extension.js of the module format the shell loads, which
// gives it Clutter, Gio, GLib, Meta, Main (the shell's ui/main) and Keyboard
// (the shell's ui/status/keyboard).

const busName = 'org.bridge.Shell';
const objectPath = '/org/bridge/Shell';
const version = 1;

const interfaceXml = `
<node>
  <interface name="org.bridge.Shell1">
    <property name="Version" type="u" access="read"/>
    <method name="Windows"><arg type="s" direction="out" name="json"/></method>
    <method name="Activate">
      <arg type="t" direction="in" name="window"/>
      <arg type="b" direction="out" name="found"/>
    </method>
    <method name="InputSources"><arg type="s" direction="out" name="json"/></method>
    <method name="Pointer"><arg type="i" direction="out" name="x"/><arg type="i" direction="out" name="y"/></method>
    <method name="Key">
      <arg type="u" direction="in" name="evdevCode"/>
      <arg type="b" direction="in" name="pressed"/>
    </method>
    <method name="MovePointer"><arg type="d" direction="in" name="x"/><arg type="d" direction="in" name="y"/></method>
    <method name="Button">
      <arg type="u" direction="in" name="evdevButton"/>
      <arg type="b" direction="in" name="pressed"/>
    </method>
    <method name="ClipboardState">
      <arg type="t" direction="out" name="changes"/>
      <arg type="as" direction="out" name="types"/>
      <arg type="b" direction="out" name="ours"/>
    </method>
    <method name="ClipboardRead">
      <arg type="s" direction="in" name="type"/>
      <arg type="ay" direction="out" name="data"/>
    </method>
    <method name="ClipboardWrite">
      <arg type="a(sv)" direction="in" name="entries"/>
      <arg type="t" direction="out" name="changes"/>
    </method>
  </interface>
</node>`;

// The uid of the shell's user.
const ownUser = new Gio.Credentials().get_unix_user();

// A window's rectangle as [x, y, width, height].
function box(rect) {
    return [rect.x, rect.y, rect.width, rect.height];
}

function windowList() {
    const focus = global.display.focus_window;
    return global.get_window_actors()
        .map(actor => actor.meta_window)
        .filter(win => win && !win.is_override_redirect())
        .map(win => ({
            id: win.get_id(),
            pid: win.get_pid(),
            title: win.get_title() ?? '',
            appId: win.get_gtk_application_id() ?? win.get_wm_class() ?? '',
            focused: win === focus,
            minimised: win.minimized,
            frame: box(win.get_frame_rect()),
            buffer: box(win.get_buffer_rect()),
        }));
}

// The user's keyboard layouts as the shell types with them: each input
// source's xkb layout ("us+dvorak": layout, then variant), in the user's
// order, the current one, and the xkb options.
function inputSources() {
    const manager = Keyboard.getInputSourceManager();
    const sources = Object.values(manager.inputSources ?? {})
        .sort((a, b) => a.index - b.index)
        .map(source => source.xkbId);
    const settings = new Gio.Settings({ schema_id: 'org.gnome.desktop.input-sources' });
    return {
        sources,
        current: manager.currentSource?.xkbId ?? null,
        options: settings.get_strv('xkb-options'),
    };
}

class Service {
    constructor() {
        this._changes = 0;
        this._own = null;
        // The caller that wrote the content the shell holds for us: the
        // content is that caller's own, and another's to everyone else.
        this._ownWriter = null;
        this._callers = new Map();
        this._seat = Clutter.get_default_backend().get_default_seat();
        // The keyboard joins the seat at once: a GTK window counts itself
        // active only while the seat has a keyboard, and a headless shell
        // has none of its own.
        this._keyboard = this._seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._pointer = null;
        this._selection = global.display.get_selection();
        this._ownerChanged = this._selection.connect('owner-changed', (_, type, source) => {
            if (type !== Meta.SelectionType.SELECTION_CLIPBOARD) return;
            this._changes += 1;
            if (source !== this._own) this._own = null;
        });
        this._dbus = Gio.DBusExportedObject.wrapJSObject(interfaceXml, this);
        this._dbus.export(Gio.DBus.session, objectPath);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, busName, Gio.BusNameOwnerFlags.NONE,
            null, null);
    }

    destroy() {
        Gio.bus_unown_name(this._name);
        this._dbus.unexport();
        this._selection.disconnect(this._ownerChanged);
        this._keyboard = null;
        this._pointer = null;
    }

    get Version() {
        return version;
    }

    // Whether the caller runs as the shell's own user; a refused call is
    // answered AccessDenied.
    _admitted(invocation) {
        const sender = invocation.get_sender();
        let user = this._callers.get(sender);
        if (user === undefined) {
            try {
                const reply = Gio.DBus.session.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',
                    'org.freedesktop.DBus', 'GetConnectionUnixUser', new GLib.Variant('(s)', [sender]),
                    new GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 1000, null);
                [user] = reply.deepUnpack();
            } catch (e) {
                user = -1;
            }
            if (this._callers.size > 64) this._callers.clear();
            this._callers.set(sender, user);
        }
        if (user === ownUser) return true;
        invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
            'only the shell\'s own user may call this');
        return false;
    }

    _answer(invocation, signature, work) {
        if (!this._admitted(invocation)) return;
        try {
            const value = work();
            invocation.return_value(signature ? new GLib.Variant(signature, value) : null);
        } catch (e) {
            invocation.return_dbus_error('org.bridge.Shell1.Error.Failed', String(e));
        }
    }

    WindowsAsync(params, invocation) {
        this._answer(invocation, '(s)', () => [JSON.stringify(windowList())]);
    }

    ActivateAsync([id], invocation) {
        this._answer(invocation, '(b)', () => {
            const actor = global.get_window_actors().find(a => a.meta_window && a.meta_window.get_id() === id);
            if (!actor) return [false];
            Main.activateWindow(actor.meta_window);
            return [true];
        });
    }

    InputSourcesAsync(params, invocation) {
        this._answer(invocation, '(s)', () => [JSON.stringify(inputSources())]);
    }

    PointerAsync(params, invocation) {
        this._answer(invocation, '(ii)', () => {
            const [x, y] = global.get_pointer();
            return [x, y];
        });
    }

    KeyAsync([code, pressed], invocation) {
        this._answer(invocation, null, () => {
            this._keyboard.notify_key(GLib.get_monotonic_time(), code,
                pressed ? Clutter.KeyState.PRESSED : Clutter.KeyState.RELEASED);
        });
    }

    _pointerDevice() {
        this._pointer ??= this._seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        return this._pointer;
    }

    MovePointerAsync([x, y], invocation) {
        this._answer(invocation, null, () => {
            this._pointerDevice().notify_absolute_motion(GLib.get_monotonic_time(), x, y);
        });
    }

    ButtonAsync([button, pressed], invocation) {
        this._answer(invocation, null, () => {
            this._pointerDevice().notify_button(GLib.get_monotonic_time(), button,
                pressed ? Clutter.ButtonState.PRESSED : Clutter.ButtonState.RELEASED);
        });
    }

    ClipboardStateAsync(params, invocation) {
        this._answer(invocation, '(tasb)', () => {
            const types = this._selection.get_mimetypes(Meta.SelectionType.SELECTION_CLIPBOARD) ?? [];
            return [this._changes, types, this._own !== null && this._ownWriter === invocation.get_sender()];
        });
    }

    ClipboardReadAsync([type], invocation) {
        if (!this._admitted(invocation)) return;
        const stream = Gio.MemoryOutputStream.new_resizable();
        try {
            this._selection.transfer_async(Meta.SelectionType.SELECTION_CLIPBOARD, type, -1, stream, null,
                (selection, result) => {
                    try {
                        selection.transfer_finish(result);
                        stream.close(null);
                        const bytes = stream.steal_as_bytes();
                        invocation.return_value(new GLib.Variant('(ay)', [bytes.toArray()]));
                    } catch (e) {
                        invocation.return_dbus_error('org.bridge.Shell1.Error.Failed', String(e));
                    }
                });
        } catch (e) {
            invocation.return_dbus_error('org.bridge.Shell1.Error.Failed', String(e));
        }
    }

    ClipboardWriteAsync([entries], invocation) {
        this._answer(invocation, '(t)', () => {
            // The shell serves a content of one type from memory; a source of
            // several types would need a read of its own, which the shell's
            // script cannot give. More than one type is refused, not cut
            // down to the first. No entries empties the clipboard.
            if (entries.length > 1)
                throw new Error('the shell keeps one type of a clipboard content');
            // Each entry's data is an "ay" boxed in a variant, which the call's
            // unpacking leaves whole: its bytes are handed on as they came.
            const [type, data] = entries[0] ?? ['text/plain;charset=utf-8', new GLib.Variant('ay', [])];
            const source = Meta.SelectionSourceMemory.new(type, data.get_data_as_bytes());
            this._own = source;
            this._ownWriter = invocation.get_sender();
            this._selection.set_owner(Meta.SelectionType.SELECTION_CLIPBOARD, source);
            return [this._changes];
        });
    }
}
