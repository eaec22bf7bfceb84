#!/usr/bin/env bash
# Fetches the pinned Microsoft.Web.WebView2 package from NuGet with the machine's dotnet into
# build/webview2-sdk/ and checks it against the committed digest. The SDK is never committed.
# Quick when the checked package is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=webview2-sdk.env
source scripts/webview2-sdk.env
version=$WEBVIEW2_SDK_VERSION
root=build/webview2-sdk
package_dir=$root/microsoft.web.webview2/$version
nupkg=$package_dir/microsoft.web.webview2.$version.nupkg

digest_ok() {
  [ -f "$nupkg" ] && [ "$(sha512sum "$nupkg" | cut -d' ' -f1)" = "$WEBVIEW2_SDK_SHA512" ]
}

if digest_ok; then exit 0; fi

if ! command -v dotnet >/dev/null 2>&1; then
  echo "webview2-sdk: the dotnet CLI is needed to fetch Microsoft.Web.WebView2 $version from NuGet" >&2
  exit 1
fi

echo "webview2-sdk: fetching Microsoft.Web.WebView2 $version"
rm -rf "$package_dir"
fetch=$root/fetch
mkdir -p "$fetch"
# A project that only downloads the package; nothing is built from it.
cat >"$fetch/fetch.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" /></ItemGroup>
</Project>
PROJECT
if ! DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$fetch/fetch.csproj" --packages "$PWD/$root" -v quiet >"$fetch/restore.log" 2>&1; then
  cat "$fetch/restore.log" >&2
  echo "webview2-sdk: dotnet could not fetch Microsoft.Web.WebView2 $version" >&2
  exit 1
fi

if [ ! -f "$nupkg" ]; then
  echo "webview2-sdk: the restore gave no $nupkg" >&2
  exit 1
fi
if ! digest_ok; then
  actual=$(sha512sum "$nupkg" | cut -d' ' -f1)
  rm -rf "$package_dir"
  echo "webview2-sdk: Microsoft.Web.WebView2 $version has the wrong digest" >&2
  echo "  expected SHA-512 $WEBVIEW2_SDK_SHA512" >&2
  echo "  got      SHA-512 $actual" >&2
  exit 1
fi
echo "webview2-sdk: Microsoft.Web.WebView2 $version checked"
