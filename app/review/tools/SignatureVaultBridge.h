#pragma once
// The reader page's two signature lists kept in the secret store
// (SignatureVault): the verbs "sigvaultload", "sigvaultsave", "sigsignersload"
// and "sigsignerssave", and the bridge services that load the saved
// signatures into every reader page and move an old plain-text list out of
// the page's local storage. The operations are ReviewWC's
// (SignatureVaultBridge.cpp).
namespace SignatureVaultBridge {

// Installs the four verbs (each for the tab's own page only) and the bridge's
// signatureVault and migrateLegacySignatures services over the shared
// secret store. Main thread, at start-up.
void install();

} // namespace SignatureVaultBridge
