#!/usr/bin/python3
"""The frame's web page in a real browser: Debian's chromium through chromium-driver.

Run by the end-to-end test web_test.cpp against the real program; every step waits for
what the page shows. Exit status 0: every step held; 77: no browser here (the test is
then skipped, saying why); anything else: the step that failed is on standard error.

  web_browser.py URL PASSWORD JPEG INI SHOT
"""
import sys

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    print("python3-selenium is missing: %s" % e, file=sys.stderr)
    sys.exit(77)

DEADLINE = 60  # only bounds a wait; nothing is timed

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


try:
    driver.get(url)
    wait("the sign-in form", lambda: shown("signin"))
    driver.find_element(By.ID, "password").send_keys(password)
    driver.find_element(By.CSS_SELECTOR, "#login-form button").click()
    wait("the signed-in page", lambda: shown("app"))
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
        step = "the API refusing after signing out (got %s)" % status
        raise RuntimeError(step)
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
