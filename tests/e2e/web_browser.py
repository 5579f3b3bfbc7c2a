#!/usr/bin/python3
"""The frame's web page in a real browser: Debian's chromium through chromium-driver.

Run by the end-to-end tests of web_test.cpp against the real program; every step waits
for what the page shows. Exit status 0: every step held; 77: no browser here (the test is
then skipped, saying why); anything else: the step that failed is on standard error.

  web_browser.py URL PASSWORD JPEG INI SHOT
      the phone's steps: the screen, next, an upload played, the pause, signing out
  web_browser.py albums URL PASSWORD DAV_URL DAV_DIR SECRET SHOT
      the albums' steps against a WebDAV server at DAV_URL serving DAV_DIR (user u,
      password SECRET): an album added, looked at, changed, played and removed
"""
import os
import re
import shutil
import sys

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    print("python3-selenium is missing: %s" % e, file=sys.stderr)
    sys.exit(77)

DEADLINE = 60  # only bounds a wait; nothing is timed

ALBUMS = len(sys.argv) > 1 and sys.argv[1] == "albums"
if ALBUMS:
    url, password, dav_url, dav_dir, secret, shot = sys.argv[2:8]
else:
    url, password, jpeg, ini, shot = sys.argv[1:6]

options = webdriver.ChromeOptions()
for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
          "--window-size=412,915", "--force-device-scale-factor=1"):
    options.add_argument(a)
options.binary_location = "/usr/bin/chromium"
# The browser's console is kept, and chromedriver writes its own log beside the shot, so
# that a failure says what the browser and the driver said.
options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
driver_log = shot + ".chromedriver.log"


def driver_service():
    # chromedriver's own options, whatever this selenium's Service calls them.
    return Service("/usr/bin/chromedriver", service_args=["--verbose", "--log-path=" + driver_log])


def print_file_tail(title, path, lines=60):
    try:
        with open(path, errors="replace") as f:
            tail = f.read().splitlines()[-lines:]
    except OSError as e:
        tail = ["(cannot be read: %s)" % e]
    print("---- %s (%s), last %d lines ----" % (title, path, lines), file=sys.stderr)
    for line in tail:
        print(line, file=sys.stderr)


try:
    driver = webdriver.Chrome(service=driver_service(), options=options)
except Exception as e:  # no chromium or no driver that starts
    print("chromium cannot be started: %s: %s" % (type(e).__name__, e), file=sys.stderr)
    print_file_tail("chromedriver's log", driver_log)
    sys.exit(77)

step = "start"


def wait(what, cond):
    global step
    step = what
    WebDriverWait(driver, DEADLINE, poll_frequency=0.1).until(lambda d: cond())


# The middle pixel of the screen picture as the page shows it, as (r, g, b), or None.
PIXEL_JS = """
const img = document.getElementById('screen');
if (!img.complete || !img.naturalWidth) return null;
const c = document.createElement('canvas');
c.width = img.naturalWidth; c.height = img.naturalHeight;
const g = c.getContext('2d'); g.drawImage(img, 0, 0);
const p = g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
return [p[0], p[1], p[2]];
"""


def pixel():
    return driver.execute_script(PIXEL_JS)


def near(p, rgb):
    return p is not None and all(abs(a - b) < 40 for a, b in zip(p, rgb))


def shown(elem_id):
    return driver.find_element(By.ID, elem_id).is_displayed()


def sign_in():
    driver.get(url)
    wait("the sign-in form", lambda: shown("signin"))
    driver.find_element(By.ID, "password").send_keys(password)
    driver.find_element(By.CSS_SELECTOR, "#login-form button").click()
    wait("the signed-in page", lambda: shown("app"))


def phone_steps():
    sign_in()
    # The screen picture: the show's first picture, red.
    wait("the screen picture showing the red picture", lambda: near(pixel(), (0xC0, 0x28, 0x28)))
    wait("the status line", lambda: "of" in driver.find_element(By.ID, "st-item").text)
    driver.save_screenshot(shot)
    # Next: the frame changes to the green picture.
    driver.find_element(By.CSS_SELECTOR, ".pad button[data-key=right]").click()
    wait("the screen picture showing the green picture", lambda: near(pixel(), (0x28, 0xB0, 0x28)))
    # A JPEG uploaded into a new folder, and that folder played.
    driver.execute_script("window.prompt = () => 'phone';")
    driver.find_element(By.ID, "folder-new").click()
    wait("the new folder chosen",
         lambda: driver.find_element(By.ID, "folder").get_attribute("value") == "/orvela/phone")
    driver.find_element(By.ID, "files").send_keys(jpeg)
    wait("the upload's progress bar full and its tick",
         lambda: "\u2713" in driver.find_element(By.ID, "uploads").text)
    wait("the uploaded picture listed", lambda: "blue.jpg" in driver.find_element(By.ID, "listing").text)
    driver.find_element(By.ID, "folder-show").click()
    wait("the screen picture showing the uploaded blue picture",
         lambda: near(pixel(), (0x28, 0x38, 0xC0)))
    # The pause changed in the settings: ovos.ini says so.
    p = driver.find_element(By.ID, "s-pause")
    wait("the settings loaded", lambda: p.get_attribute("value") != "")
    p.clear()
    p.send_keys("7")
    driver.find_element(By.CSS_SELECTOR, "#settings button[type=submit]").click()
    wait("PAUSE=7 in ovos.ini", lambda: "PAUSE=7\n" in open(ini).read())
    # Signing out brings the sign-in form back, and the API refuses the old session.
    driver.find_element(By.ID, "logout").click()
    wait("the sign-in form after signing out", lambda: shown("signin"))
    status = driver.execute_script(
        "return fetch('/api/status', {credentials: 'same-origin'}).then(r => r.status);")
    if status != 401:
        raise RuntimeError("the API refusing after signing out (got %s)" % status)


# ---- the albums' section ----------------------------------------------------------

def album_line(name):
    """The text of album name's line in the list, or None while it is not listed."""
    try:
        for span in driver.find_elements(By.CSS_SELECTOR, "#album-list li span"):
            if span.text.startswith(name + " ("):
                return span.text
    except StaleElementReferenceException:  # the list was drawn anew meanwhile
        pass
    return None


def album_press(name, label):
    """Presses the button label on album name's line (the list is drawn anew as looks
    run, so a line found may be gone by the click: it is found again)."""
    def press():
        try:
            for li in driver.find_elements(By.CSS_SELECTOR, "#album-list li"):
                if not li.find_element(By.TAG_NAME, "span").text.startswith(name + " ("):
                    continue
                for b in li.find_elements(By.TAG_NAME, "button"):
                    if b.text == label:
                        b.click()
                        return True
        except StaleElementReferenceException:
            pass
        return False
    wait("the button %s of album %s" % (label, name), press)


def albums_api():
    """The albums as the API gives them to this signed-in page (its raw text)."""
    return driver.execute_script(
        "return fetch('/api/albums', {credentials: 'same-origin'}).then(r => r.text());")


def values():
    """What every field of the page holds now."""
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('input, textarea, select'))"
        ".map(e => e.id + '=' + e.value).join('\\n');")


def no_secret(when):
    """The remote's password never comes back to the page: not in its text, its fields or
    what the API gives it."""
    global step
    step = "the secret nowhere on the page " + when
    for what, text in (("the page", driver.page_source), ("its fields", values()),
                       ("the albums' API", albums_api())):
        if secret in text:
            raise RuntimeError("the secret is in %s %s" % (what, when))


def field(elem_id, text):
    e = driver.find_element(By.ID, elem_id)
    e.clear()
    e.send_keys(text)


# The page draws its list of albums anew after what it did and while looks run; its idle
# redraw is put off here so that every change seen comes from those.
QUIET_JS = "albumIdleMs = 1e9; return loadAlbums();"

# The timers the page keeps for redrawing its list: set and neither cleared nor run yet.
TIMERS_JS = """
window.listTimers = new Set();
const set = window.setTimeout, clear = window.clearTimeout;
window.setTimeout = (fn, ms, ...rest) => {
  const id = set(() => { listTimers.delete(id); fn(...rest); }, ms);
  if (fn === loadAlbums) listTimers.add(id);
  return id;
};
window.clearTimeout = (id) => { listTimers.delete(id); clear(id); };
"""


def album_msg():
    return driver.find_element(By.ID, "album-msg").text


def album_steps():
    global step
    sign_in()
    driver.execute_script(QUIET_JS)
    wait("the screen picture showing the frame's own red picture",
         lambda: near(pixel(), (0xC0, 0x28, 0x28)))
    # The form itself refuses a name the frame would: its pattern holds in this browser.
    field("a-name", "my album")
    wait("the name with a blank refused by the form",
         lambda: driver.execute_script(
             "return document.getElementById('a-name').validity.patternMismatch"))
    # An album added through the form, its first look's result and picture count listed.
    field("a-name", "family")
    driver.find_element(By.CSS_SELECTOR, "#a-type option[value=webdav]").click()
    field("a-folder", "2024")
    field("a-options", "url=%s\nvendor=other\nuser=u\npass=%s" % (dav_url, secret))
    field("a-every", "30")
    driver.find_element(By.CSS_SELECTOR, "#album-form button[type=submit]").click()
    wait("the album saved", lambda: album_msg() == "Saved; the first look begins.")
    no_secret("after saving")
    wait("the album's first look listed: up to date, 1 picture",
         lambda: "Up to date: 1 picture, last look " in (album_line("family") or ""))
    # Two lists asked for at once leave one timer for the next, not two.
    driver.execute_script(TIMERS_JS)
    step = "two lists asked for at once"
    timers = driver.execute_script(
        "return Promise.all([loadAlbums(), loadAlbums()]).then(() => listTimers.size);")
    if timers != 1:
        raise RuntimeError("%s timers redraw the list" % timers)
    # A picture more on the server, and "Look now": the list shows its result.
    shutil.copy(os.path.join(dav_dir, "2024", "green.jpg"),
                os.path.join(dav_dir, "2024", "green again.jpg"))
    album_press("family", "Look now")
    wait("the look's result listed: up to date, 2 pictures",
         lambda: "Up to date: 2 pictures, last look " in (album_line("family") or ""))
    # A slow look: the list shows what is moving while it runs; a picture added once it
    # fetches comes with the look asked for meanwhile, and the list shows that one's end.
    with open(os.path.join(dav_dir, "2024", "big.jpg"), "wb") as f:
        f.write(os.urandom(16 * 1000 * 1000))
    album_press("family", "Look now")
    wait("the look's files and bytes listed while it runs",
         lambda: re.search(r": looking, \d+ of 1 files, \d+ MB of 16 MB$", album_line("family") or ""))
    shutil.copy(os.path.join(dav_dir, "2024", "green.jpg"),
                os.path.join(dav_dir, "2024", "late.jpg"))
    album_press("family", "Look now")
    wait("the next look's result listed: up to date, 4 pictures",
         lambda: "Up to date: 4 pictures, last look " in (album_line("family") or ""))
    # Later, on the page anew: Edit shows the album in the form, its password only as set.
    driver.refresh()
    wait("the signed-in page again", lambda: shown("app"))
    driver.execute_script(QUIET_JS)
    album_press("family", "Edit")
    wait("the album in the form",
         lambda: driver.find_element(By.ID, "a-name").get_attribute("value") == "family")
    form = values()
    for want in ("a-folder=2024", "a-every=30", "a-type=webdav", "pass=(set)", "url=" + dav_url):
        if want not in form:
            raise RuntimeError("the form does not show %s: %s" % (want, form))
    no_secret("in the album's form")
    # Another folder saved: its look lists its picture, the password kept.
    field("a-folder", "2025")
    driver.find_element(By.CSS_SELECTOR, "#album-form button[type=submit]").click()
    wait("the change saved", lambda: album_msg() == "Saved; a look begins.")
    wait("the changed album's look listed: up to date, 1 picture",
         lambda: "Up to date: 1 picture, last look " in (album_line("family") or ""))
    no_secret("after the change")
    wait("the change kept in the API", lambda: all(
        w in albums_api() for w in ('"folder":"2025"', '"every":30', '"pass":"(set)"')))
    # Played: the frame's screen shows the album's blue picture.
    album_press("family", "Play")
    wait("the album said to play", lambda: album_msg() == "Playing family")
    wait("the screen picture showing the album's blue picture",
         lambda: near(pixel(), (0x28, 0x38, 0xC0)))
    # Removed: gone from the list.
    driver.execute_script("window.confirm = () => true;")
    album_press("family", "Remove")
    wait("the album said to be removed", lambda: album_msg() == "Removed family")
    wait("the album gone from the list", lambda: album_line("family") is None)
    if '"name":"family"' in albums_api():
        raise RuntimeError("the API still lists the album")
    # Nothing the page did went wrong in the browser's own eyes.
    step = "a browser console without errors"
    # (The frame serves no icon: the browser's own request for one is no fault of the page.)
    errors = [e for e in driver.get_log("browser")
              if e.get("level") == "SEVERE" and "/favicon.ico" not in e.get("message", "")]
    if errors:
        raise RuntimeError("the browser's console: %s" % errors)


try:
    album_steps() if ALBUMS else phone_steps()
except Exception as e:
    print("step failed: %s (%s: %s)" % (step, type(e).__name__, e), file=sys.stderr)
    try:
        print("---- the browser's console ----", file=sys.stderr)
        for entry in driver.get_log("browser"):
            print("%s %s" % (entry.get("level"), entry.get("message")), file=sys.stderr)
    except Exception as log_error:
        print("(the console cannot be read: %s)" % log_error, file=sys.stderr)
    try:
        driver.save_screenshot(shot + ".failed.png")
    except Exception:
        pass
    driver.quit()
    print_file_tail("chromedriver's log", driver_log)
    sys.exit(1)
driver.quit()
print("every step held")
