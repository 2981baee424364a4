export const privacyEn = `# {{GAME_NAME}} Privacy Policy

Version {{PRIVACY_VERSION}}

This policy explains what data {{NETWORK_NAME}} keeps when you use the {{GAME_NAME}} launcher,
our game servers and the {{REALM_LABEL}}s hosted through the launcher, why we keep it, and what
you can do about it.

Privacy requests go to {{PRIVACY_EMAIL}}; for help with the game, write to {{SUPPORT_EMAIL}}.
This policy does not cover local servers, which other people run, nor the Discord and Google
sign-in services, which follow their own policies.

## 1. What we collect

**Account data**

- your e-mail address, username and display name;
- a hash of your password (never the password itself);
- the Discord or Google account you linked, if any;
- the versions of these documents you accepted and when.

**Game data**

- your characters, progress and in-game items;
- the realms you host or join, and your standing in them.

**Technical data**

- the IP address your launcher and game connect from;
- the launcher version, the game build and basic facts about your PC that decide whether it
  can host a realm (free memory, processor load, connection speed);
- session logs that you choose to upload to us.

## 2. Why we use it

- to run your account and let you sign in;
- to run {{GAME_NAME}}, its servers and the realms;
- to keep the game fair and safe, and to enforce the terms of use;
- to find and fix faults, using the logs you upload.

## 3. Who sees it

- the volunteers of {{NETWORK_NAME}} who run the service, as far as their task needs it;
- other players see your username, your characters and your realm activity;
- the host of a {{REALM_LABEL}} you join sees your username and that you are connected;
- authorities, when the law requires us to give it to them.

We do not sell your data and we do not use it for advertising.

## 4. Where it is stored

Your data is stored on servers rented by us in the European Union; traffic to realms may be
relayed through those servers.

## 5. How long we keep it

- account data: while your account exists, and up to 30 days after you delete it;
- game data: as long as your account exists;
- IP addresses and connection records: 90 days;
- uploaded session logs: 30 days.

## 6. Local servers

When you play on a local server, your launcher talks to that server and not to us. Its operator
decides what it keeps; ask them about it.

## 7. Your rights

You may ask to see, correct, export or delete your data, and object to how we use it. Write
to {{PRIVACY_EMAIL}}. You can delete your account yourself from the launcher's account page.
You may also complain to a data protection authority.

## 8. Age

{{GAME_NAME}} is not meant for anyone younger than {{MINIMUM_AGE}}. If we learn that an
account belongs to a younger child, we delete it.

## 9. Security

Connections are encrypted, passwords are stored only as hashes, and your launcher keeps its
sign-in data protected by your system's secure storage. No system is perfectly safe: if a
breach affects you, we will tell you.

## 10. Data on your PC

The launcher keeps its settings, its server list and your session logs in its data folder,
\`{{DATA_FOLDER}}\`. Uninstalling {{GAME_NAME}} and deleting that folder
removes them. Session logs leave your PC only when you upload them.

## 11. Changes

When this policy changes, the {{GAME_NAME}} launcher shows you the new version, and you must
accept it before you can play {{GAME_NAME}} again. Questions go to {{SUPPORT_EMAIL}}.
`;
