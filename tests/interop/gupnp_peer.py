"""What the GUPnP control points of the tests share.

Every line a peer prints is one observation (say). Actions are called with text inputs
(call, call_texts); a GLib.Error is the fault the device answered. The control point
listens on 127.0.0.1 only, and the main loop ends by itself after a time limit (run).
"""
import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import Gio, GLib, GObject, GSSDP, GUPnP  # noqa: E402


def say(*words):
    print(*words, flush=True)


def call(proxy, name, inputs, outputs=()):
    """Calls an action with inputs [(name, text)] and outputs [(name, GType)]: (ok, values)."""
    action = GUPnP.ServiceProxyAction.new_from_list(
        name, [n for n, _ in inputs], [GObject.Value(GObject.TYPE_STRING, v) for _, v in inputs])
    proxy.call_action(action, None)
    return action.get_result_list([n for n, _ in outputs], [t for _, t in outputs])


def call_texts(proxy, name, inputs, outputs=()):
    """Calls an action whose outputs are all read as texts: {name: text}."""
    ok, values = call(proxy, name, inputs, [(n, GObject.TYPE_STRING) for n in outputs])
    return dict(zip(outputs, values)) if ok else {}


def new_context(make, attempts=10):
    """The GUPnP context make() gives. Asked for port 0, GUPnP picks its HTTP port itself,
    and may pick one that another test of the same run holds: then it is asked again."""
    for attempt in range(attempts):
        try:
            return make()
        except GLib.Error:
            if attempt + 1 == attempts:
                raise


def loopback_control_point(target, signal, handler):
    """A control point on 127.0.0.1 for the target type, active, with handler on signal."""
    context = new_context(lambda: GUPnP.Context.new_for_address(Gio.InetAddress.new_from_string("127.0.0.1"), 0,
                                                                GSSDP.UDAVersion.VERSION_1_0))
    control_point = GUPnP.ControlPoint.new(context, target)
    control_point.connect(signal, handler)
    control_point.set_active(True)
    return context, control_point


def run(loop, limit_ms):
    """Says "ready", runs the loop until it is quit or the limit is reached, says "done"."""
    GLib.timeout_add(limit_ms, loop.quit)
    say("ready")
    loop.run()
    say("done")
