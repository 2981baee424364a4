export const termsEn = `# {{GAME_NAME}} Terms of Use

Version {{TERMS_VERSION}}

These terms apply to the {{GAME_NAME}} launcher, to the game servers that {{NETWORK_NAME}}
runs for {{GAME_NAME}}, and to the {{REALM_LABEL}}s that players host through the launcher.
By creating an account or by playing, you agree to them.

## 1. What {{GAME_NAME}} is

{{GAME_NAME}} is a free, unofficial community project run by {{NETWORK_NAME}}. It is not
affiliated with, endorsed by or supported by the owners of Quellmark. You must own or otherwise
lawfully hold the game files you play with; the launcher does not give you a right to them.

The launcher is free software under the GNU Affero General Public License v3.0, which also
covers the software it derives from. {{ATTRIBUTION}} {{MODIFIED_NOTICE}}

## 2. Who can use it

You must be at least **{{MINIMUM_AGE}} years old** to create an account or to play on
{{GAME_NAME}}. If the law where you live sets a higher age for agreeing to these terms, that
age applies.

## 3. Your account

- Keep your password and sign-in methods to yourself; you are responsible for what happens
  with your account.
- Give a real e-mail address that you can read, so that we can send you codes and notices.
- One person, one account: do not share, sell or hand over an account.
- Choose a username that does not insult, impersonate or mislead others.
- You can delete your account at any time from the launcher's account page.

## 4. Free service, no real-money value

{{GAME_NAME}} costs nothing to play. Items, currencies, progress and anything else in
{{GAME_NAME}} have no real-money value, cannot be bought or sold for money, and give you no property or
other right.

## 5. Rules of conduct

You must not:

1. cheat, use bots, or alter the game or the launcher to gain an unfair advantage;
2. attack, overload or probe the servers, or anyone's computer or connection;
3. harass, threaten or insult other players, or stir up hatred against anyone;
4. share content that is illegal, sexual involving minors, or that violates others' rights;
5. collect other players' personal data without their consent;
6. trade accounts, items or services for real money;
7. pretend to be staff of {{NETWORK_NAME}} or of anyone else.

## 6. {{REALM_LABEL}}s

- A {{REALM_LABEL}} runs on the PC of the player who hosts it; its traffic may be relayed
  through our servers so that players can reach it.
- The host decides who may join, and may remove or ban players from that realm.
- Hosts must follow these terms and must not use their powers to harass others.
- We may close a realm or stop a player from hosting when these terms are broken.

## 7. Local servers

Local servers are run by other people, not by us. What happens on them, including the data
they keep, is their operator's responsibility; these terms and our privacy policy do not cover
them.

## 8. Enforcement

If you break these terms we may warn you, mute you, suspend your account for a time or close it
for good, depending on how serious and how repeated the breach is. Where we can, we tell you
why. You can appeal a decision by writing to {{SUPPORT_EMAIL}}.

## 9. The service can change

{{GAME_NAME}} is offered "as is", by volunteers. We may change, pause or end any part of it at
any time, and we do not promise that it will always be available or free of errors.

## 10. Liability

To the extent the law allows, we are not liable for lost progress, lost data, or any indirect
damage from using {{GAME_NAME}}. Nothing in these terms limits liability that the law does not
allow to be limited.

## 11. Ending your use

You can stop playing {{GAME_NAME}} and delete your account at any time. We may close accounts that have
broken these terms, or close the service as a whole; when we close the service we will say so
in the launcher beforehand where we can.

## 12. Changes to these terms

When these terms change, the launcher shows you the new version, and you must accept it before
you can play {{GAME_NAME}} again.

## 13. Contact

Questions about these terms, and appeals, go to {{SUPPORT_EMAIL}}. Questions about your data
go to {{PRIVACY_EMAIL}}.
`;
