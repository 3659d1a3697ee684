#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# PPDAmender: a printer-information file (ticket layout: a roll unit and two cassettes) and a
# model-531 PPD give the extension data and the installable options; the file and its folder
# are consumed. Everything lives under a temporary MORV_ROOT.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${MORV_BUILD:-build}
ROOT=$(mktemp -d)
trap 'rm -rf "$ROOT"' EXIT
export MORV_ROOT=$ROOT MORV_SYSTEM_VERSION=10.6.8
INFO_DIR=$ROOT/tmp/YroTemp
INFO=$INFO_DIR/TRPrinterInfo.xml

mkdir -p "$INFO_DIR"
cat >"$INFO" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>torvins.qlx.InputTrayList</key>
	<dict>
		<key>com.apple.print.ticket.itemArray</key>
		<array>
			<dict>
				<key>torvins.qlx.InputTrayList</key>
				<dict>
					<key>torvins.qlx.TrayCount</key>
					<integer>3</integer>
					<key>torvins.qlx.TrayAlias</key>
					<array>
						<integer>201</integer>
						<integer>121</integer>
						<integer>122</integer>
					</array>
				</dict>
			</dict>
		</array>
	</dict>
</dict>
</plist>
EOF
cp "$INFO" "$ROOT/original.xml"
cat >"$ROOT/printer.ppd" <<'EOF'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "DEMO531.PPD"
*Manufacturer: "Demo"
*ModelName: "Large Format 531"
*NickName: "Large Format 531"
*cupsModelNumber: 531
EOF

echo "printer-information file: $(wc -c <"$INFO") bytes, trays with aliases 201 (roll unit), 121 and 122 (cassettes 2 and 3)"
echo "\$ PPDAmender job printer.ppd"
"$BUILD/bin/PPDAmender" job "$ROOT/printer.ppd" >"$ROOT/additions.txt"
echo "--- extension data (lines cut at 90 characters):"
grep -E '^\*(PPD-Adobe|TRPrinterInfo)' "$ROOT/additions.txt" | cut -c1-90
echo "--- installable options:"
grep -E '^\*TR(RollUnit|Cassete|BothSide)' "$ROOT/additions.txt"

/usr/bin/python3 tests/ppd/decode_ppdx.py '*TRPrinterInfo' "$ROOT/restored.xml" <"$ROOT/additions.txt" >/dev/null
cmp -s "$ROOT/original.xml" "$ROOT/restored.xml" && echo "extension data restores the file byte for byte"
[ ! -e "$INFO" ] && [ ! -e "$INFO_DIR" ] && echo "printer-information file and its folder removed"
