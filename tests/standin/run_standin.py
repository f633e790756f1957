#!/usr/bin/env python3
"""Runs the local stand-in for the cloud on loopback: moto (S3, STS, CloudWatch Logs) seeded with
the sample photos of one user's two devices, and tarvo-standin (the service's web API and web
site over HTTPS with a test CA). For the whole-program tests and scripts/demo.sh.

    run_standin.py --standin PATH --state-dir DIR [--service-port N] [--moto-port N]
                   [--token-lifetime SECONDS] [--ca-cert FILE --ca-key FILE]

Ports default to 0: any free port (tests). A program built against the stand-in has its endpoints
compiled in, so the demo passes fixed ports; a taken port fails the start with a clear message.

When both servers answer it writes DIR/endpoints.json (the addresses, the CMake cache settings of
a build against the stand-in, the seeded objects) and runs until SIGTERM or SIGINT, which stop
both servers. The test CA (DIR/tls/ca.pem, generated unless given) and the release signing key
(DIR/release-key, for offered updates) are kept across runs, so a build made against them stays
valid. An update is offered by writing DIR/site/conf/latest.json (packages in DIR/site/releases/).
"""

import argparse
import base64
import ctypes
import hashlib
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

import botocore.session
from botocore.config import Config

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))
from parent_watch import end_with_parent  # noqa: E402
MOTO_LAUNCHER = SOURCE_DIR / "tests" / "support" / "moto_launcher.py"
SIGN_RELEASE = SOURCE_DIR / "scripts" / "sign-release.sh"

ACCOUNT_ID = "123456789012"  # moto's default account
ROLE_NAME = "tarvo-standin"
REGION = "ap-northeast-1"
USER_ID = "standin-user-0001"
# The session that the launcher creates, for seeding and for the tests' read-back.
SEED_CREDENTIALS = ("ASIASTANDINSEEDING01", "standin/seeding+secret/access/key00001", "FwoGZXIvYXdzEStandin//seed=token==")
LOG_GROUP = "zelk-prd-Vo-LogGroup"
LOG_STREAM = "zelk-prd-Vo-S3AccessLog"

BUCKET_INFO = {
    "region": REGION,
    "middle": {"bucket": "tarvo-standin-images", "keybase": "images/middle/"},
    "extra_large": {"bucket": "tarvo-standin-images", "keybase": "images/extra_large/"},
    "original": {"bucket": "tarvo-standin-images", "keybase": "images/original/"},
    "exif": {"bucket": "tarvo-standin-exif", "keybase": "exif/"},
    "expand_original": {"bucket": "tarvo-standin-expand", "keybase": "images/expand_original/"},
    "expand_exif": {"bucket": "tarvo-standin-exif", "keybase": "expand_exif/"},
}
GLOBAL_SETTING = {
    "applicationAliasIds": ["alias-application"],
    "voLatestVersion": "2.2.0",
    "voLatestVersionWin": "2.2.0",
    "voLatestVersionMac": "2.2.0",
    "voRequiredVersionWin": "2.0.0",
    "voRequiredVersionMac": "2.0.0",
    "excludedExtensions": ["mov"],
}

# A 16x16 baseline JPEG; every photo (and variant) gets a comment segment of its own, so no two
# files have the same bytes.
BLUE_JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxO"
    "UlNSMj5aYVpQYEpRUk//2wBDAQ4ODhMREyYVFSZPNS01T09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09P"
    "T09PT09PT0//wAARCAAQABADASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUF"
    "BAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVW"
    "V1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi"
    "4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAEC"
    "AxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVm"
    "Z2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq"
    "8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDPooor3TyT/9k="
)


def photo_bytes(label):
    comment = label.encode("utf-8")
    segment = b"\xff\xfe" + (len(comment) + 2).to_bytes(2, "big") + comment
    return BLUE_JPEG[:2] + segment + BLUE_JPEG[2:]


# The sample photos: (device, yyyyMMdd, HH, object name, upload file name, metadata document, variant).
PHOTOS = [
    ("camera-01", "20240501", "09", "IMG_0001.JPG", "IMG_0001.JPG",
     {"captureTime": "2024-05-01T09:15:30", "sortation": {"matchedRules": ["Family"]}}, False),
    ("camera-01", "20240501", "10", "IMG_0002.JPG", "IMG_0002.JPG",
     {"captureTime": "2024-05-01T10:02:00", "sortation": {"matchedRules": ["Family", "Garden"]}}, True),
    ("phone-02", "20240612", "18", "京都の夕焼け.jpg", "京都の夕焼け.jpg",
     {"shooting_info": {"captureTime": "2024-06-12T18:45:10+09:00"}, "sortation": {"matchedRules": ["旅行"]}}, False),
    ("phone-02", "20240613", "07", "PXL_0004.jpg", None, None, False),
]


class StandinError(Exception):
    pass


def die_with_parent():
    # The servers end with this script, even when it is killed without a chance to clean up.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    os.setpgid(0, 0)


def reserve_port(port):
    """The given port when it is free (else an error naming it), or a free port for 0."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        # As the servers bind: connections of an earlier run still closing do not make a port taken.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError as error:
            raise StandinError(f"127.0.0.1:{port} is taken ({error.strerror}); stop what listens there or pick another port")
        return probe.getsockname()[1]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def ensure_tls(tls_dir, ca_cert, ca_key):
    """A test CA (given or generated once) and a server certificate for 127.0.0.1 signed by it."""
    tls_dir.mkdir(parents=True, exist_ok=True)
    if ca_cert:
        shutil.copyfile(ca_cert, tls_dir / "ca.pem")
        shutil.copyfile(ca_key, tls_dir / "ca-key.pem")
        (tls_dir / "server.pem").unlink(missing_ok=True)
    if not (tls_dir / "ca.pem").exists():
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", str(tls_dir / "ca-key.pem"), "-out", str(tls_dir / "ca.pem"), "-days", "3650",
                "-subj", "/CN=tarvo stand-in test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        (tls_dir / "server.pem").unlink(missing_ok=True)
    if not (tls_dir / "server.pem").exists():
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", str(tls_dir / "server-key.pem"), "-out", str(tls_dir / "server.csr"),
                "-subj", "/CN=127.0.0.1")
        extensions = tls_dir / "server.ext"
        extensions.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                              "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
        openssl("x509", "-req", "-in", str(tls_dir / "server.csr"), "-CA", str(tls_dir / "ca.pem"),
                "-CAkey", str(tls_dir / "ca-key.pem"), "-CAcreateserial", "-days", "825",
                "-extfile", str(extensions), "-out", str(tls_dir / "server.pem"))
    return tls_dir / "ca.pem", tls_dir / "server.pem", tls_dir / "server-key.pem"


def ensure_release_key(key_dir):
    if not (key_dir / "secret.pem").exists():
        subprocess.run(["bash", str(SIGN_RELEASE), "keygen", str(key_dir)], check=True, stdout=subprocess.DEVNULL)
    return base64.b64encode((key_dir / "public.minisign").read_bytes()).decode()


def wait_until(description, probe, process, deadline_seconds=60):
    deadline = time.monotonic() + deadline_seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise StandinError(f"{description} exited with status {process.returncode} before it answered")
        try:
            if probe():
                return
        except OSError:
            pass
        time.sleep(0.1)
    raise StandinError(f"{description} did not answer within {deadline_seconds} s")


def aws_client(service, moto_endpoint):
    access_key, secret_key, token = SEED_CREDENTIALS
    return botocore.session.Session().create_client(
        service, region_name=REGION, endpoint_url=moto_endpoint, aws_access_key_id=access_key,
        aws_secret_access_key=secret_key, aws_session_token=token,
        config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))


def seed(moto_endpoint):
    s3 = aws_client("s3", moto_endpoint)
    for bucket in sorted({detail["bucket"] for key, detail in BUCKET_INFO.items() if key != "region"}):
        s3.create_bucket(Bucket=bucket, CreateBucketConfiguration={"LocationConstraint": REGION})
    original, exif, variant = BUCKET_INFO["original"], BUCKET_INFO["exif"], BUCKET_INFO["expand_original"]
    seeded = []
    for device, date, hour, name, file_name, metadata, has_variant in PHOTOS:
        key = f"{original['keybase']}{USER_ID}/{device}/{date}/{hour}/{name}"
        body = photo_bytes(key)
        extra = {"Metadata": {"file-name": base64.urlsafe_b64encode(file_name.encode()).decode().rstrip("=")}} if file_name else {}
        s3.put_object(Bucket=original["bucket"], Key=key, Body=body, ContentType="image/jpeg", **extra)
        entry = {"device": device, "bucket": original["bucket"], "key": key, "size": len(body),
                 "sha256": hashlib.sha256(body).hexdigest(), "file_name": file_name, "metadata": metadata}
        if metadata is not None:
            metadata_key = exif["keybase"] + key[len(original["keybase"]):].rsplit(".", 1)[0] + ".json"
            s3.put_object(Bucket=exif["bucket"], Key=metadata_key, Body=json.dumps(metadata, ensure_ascii=False).encode(),
                          ContentType="application/json")
            entry["metadata_key"] = metadata_key
        if has_variant:
            variant_key = variant["keybase"] + key[len(original["keybase"]):]
            variant_body = photo_bytes("with additional information: " + key)
            s3.put_object(Bucket=variant["bucket"], Key=variant_key, Body=variant_body, ContentType="image/jpeg", **extra)
            entry["variant"] = {"bucket": variant["bucket"], "key": variant_key, "size": len(variant_body),
                                "sha256": hashlib.sha256(variant_body).hexdigest()}
        seeded.append(entry)
    logs = aws_client("logs", moto_endpoint)
    logs.create_log_group(logGroupName=LOG_GROUP)
    logs.create_log_stream(logGroupName=LOG_GROUP, logStreamName=LOG_STREAM)
    return seeded


def write_json(path, value):
    partial = path.with_suffix(".part")
    partial.write_text(json.dumps(value, indent=2, ensure_ascii=False) + "\n")
    partial.replace(path)


def run(args, children):
    state = Path(args.state_dir).resolve()
    state.mkdir(parents=True, exist_ok=True)
    (state / "endpoints.json").unlink(missing_ok=True)
    service_port = reserve_port(args.service_port)
    moto_port = reserve_port(args.moto_port)
    ca_file, cert_file, key_file = ensure_tls(state / "tls", args.ca_cert, args.ca_key)
    public_key = ensure_release_key(state / "release-key")
    (state / "site" / "conf").mkdir(parents=True, exist_ok=True)
    (state / "site" / "releases").mkdir(parents=True, exist_ok=True)
    (state / "notices.json").unlink(missing_ok=True)
    write_json(state / "world.json", {"user_id": USER_ID, "bucket_info": BUCKET_INFO, "global_setting": GLOBAL_SETTING})

    access_key, secret_key, token = SEED_CREDENTIALS
    moto = subprocess.Popen([sys.executable, str(MOTO_LAUNCHER), "--port", str(moto_port), "--role-name", ROLE_NAME,
                             "--session", access_key, secret_key, token], preexec_fn=die_with_parent)
    children.append(moto)
    moto_endpoint = f"http://127.0.0.1:{moto_port}"
    wait_until("moto", lambda: urllib.request.urlopen(moto_endpoint + "/moto-api/data.json", timeout=2).status == 200, moto)
    seeded = seed(moto_endpoint)

    service = f"https://127.0.0.1:{service_port}"
    standin = subprocess.Popen([args.standin, "--port", str(service_port), "--cert", str(cert_file), "--key", str(key_file),
                                "--world", str(state / "world.json"), "--site-dir", str(state / "site"),
                                "--token-lifetime", str(args.token_lifetime), "--notices-file", str(state / "notices.json")],
                               preexec_fn=die_with_parent)
    children.append(standin)
    tls = ssl.create_default_context(cafile=str(ca_file))
    wait_until("tarvo-standin",
               lambda: urllib.request.urlopen(service + "/conf/settings.json", context=tls, timeout=2).status == 200,
               standin)

    write_json(state / "endpoints.json", {
        "service": service,
        "moto": moto_endpoint,
        "ca_file": str(ca_file),
        "user_id": USER_ID,
        "region": REGION,
        "bucket_info": BUCKET_INFO,
        "usage_log": {"group": LOG_GROUP, "stream": LOG_STREAM},
        "moto_credentials": dict(zip(("access_key_id", "secret_access_key", "session_token"), SEED_CREDENTIALS)),
        "release_key_dir": str(state / "release-key"),
        "update_manifest": str(state / "site" / "conf" / "latest.json"),
        "releases_dir": str(state / "site" / "releases"),
        "releases_url": service + "/releases/",
        "notices_url": service + "/standin/notices",
        "notices_file": str(state / "notices.json"),
        "sign_in_link_url": service + "/standin/sign-in-link",
        "cmake_cache": {
            "TARVO_SERVICE_API_ENDPOINT": service,
            "TARVO_SERVICE_WEB_SITE": service,
            "TARVO_FORCE_UPDATE_HOST": "127.0.0.1",
            "TARVO_STS_ROLE_ARN": f"arn:aws:iam::{ACCOUNT_ID}:role/{ROLE_NAME}",
            "TARVO_STS_ENDPOINT_PATTERN": moto_endpoint,
            "TARVO_S3_ENDPOINT_PATTERN": moto_endpoint,
            "TARVO_LOGS_ENDPOINT_PATTERN": moto_endpoint,
            "TARVO_UPDATER_ENDPOINT": service + "/conf/latest.json",
            "TARVO_UPDATER_PUBLIC_KEY": public_key,
            "TARVO_EXTRA_CA_FILE": str(ca_file),
        },
        "seeded": seeded,
    })
    print(f"run_standin: service {service}, moto {moto_endpoint}; endpoints in {state / 'endpoints.json'}", flush=True)

    while True:
        for child in children:
            if child.poll() is not None:
                raise StandinError(f"{child.args[0]} exited with status {child.returncode}")
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--standin", required=True, help="the tarvo-standin program")
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--service-port", type=int, default=0)
    parser.add_argument("--moto-port", type=int, default=0)
    parser.add_argument("--token-lifetime", type=int, default=3600)
    parser.add_argument("--ca-cert")
    parser.add_argument("--ca-key")
    args = parser.parse_args()
    if bool(args.ca_cert) != bool(args.ca_key):
        parser.error("--ca-cert and --ca-key go together")

    children = []

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    # Ended by its starter's end as by a SIGTERM: the servers are stopped on the way out.
    end_with_parent(signal.SIGTERM)
    status = 0
    try:
        run(args, children)
    except StandinError as error:
        print(f"run_standin: {error}", file=sys.stderr)
        status = 1
    except subprocess.CalledProcessError as error:
        print(f"run_standin: {error}: {error.stderr.decode() if error.stderr else ''}", file=sys.stderr)
        status = 1
    except SystemExit as exit_request:
        status = exit_request.code or 0
    finally:
        for child in reversed(children):
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGTERM)
        for child in reversed(children):
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
    sys.exit(status)


if __name__ == "__main__":
    main()
